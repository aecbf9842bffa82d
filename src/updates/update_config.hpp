#pragma once

// The settings of the update checker and of the "Contact Us" button: the versions endpoint, the
// update service key, the checker's user-agent token and the contact page's address. They are read
// once at start-up from the file "update.json" in the settings folder and from environment
// variables, which win over the file. Nothing of this is compiled into the program.
//
// Any thread.

#include <zo/result.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zelo_orbyx::updates {

// The update service key. It has no text form and no formatter, so that it cannot end up in a log
// line or a message by accident; only the request header reads it.
class UpdateServiceKey {
public:
    UpdateServiceKey() = default;
    explicit UpdateServiceKey(std::string value)
        : m_value(std::move(value))
    {
    }

    bool empty() const { return m_value.empty(); }
    // Exactly 48 lowercase hexadecimal digits.
    bool well_formed() const;
    // For the request header only.
    const std::string& reveal() const { return m_value; }

private:
    std::string m_value;
};

struct UpdateConfig {
    // The full address of the versions endpoint, e.g. "https://updates.example.com/api/versions".
    std::string versions_endpoint;
    UpdateServiceKey key;
    std::string user_agent;
    // The maker's contact page; empty when none is configured.
    std::string contact_url;
    // How long a check may wait before it counts as finding no update: to connect, for the next
    // byte, and in all. A server that accepts and never answers, or answers a byte at a time, holds
    // a check no longer than `total`.
    struct Timeouts {
        std::chrono::milliseconds connect { 10'000 };
        std::chrono::milliseconds stalled { 15'000 };
        std::chrono::milliseconds total { 30'000 };
    } timeouts;
};

inline constexpr std::string_view update_config_file_name = "update.json";
inline constexpr const char* update_endpoint_variable = "ZELO_ORBYX_UPDATE_ENDPOINT";
inline constexpr const char* update_key_variable = "ZELO_ORBYX_UPDATE_KEY";
inline constexpr const char* update_user_agent_variable = "ZELO_ORBYX_UPDATE_USER_AGENT";
inline constexpr const char* contact_url_variable = "ZELO_ORBYX_CONTACT_URL";
// The user-agent token when none is configured.
inline constexpr std::string_view default_user_agent = "ZeloOrbyxHub/0.0.2";

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// Reads "update.json" in `settings_directory` (a missing file is no error), then takes each value
// that the environment sets to a non-empty text instead. A file that is not a JSON object, or whose
// known members are not strings, is ignored with one warning. A contact address that is not an
// http(s) address is dropped with one warning. Nothing of the key is ever logged.
UpdateConfig load_update_config(const std::filesystem::path& settings_directory, const EnvironmentLookup& environment);
// The same with the process environment.
UpdateConfig load_update_config(const std::filesystem::path& settings_directory);

// Nothing when "Contact Us" has a page to open; otherwise why not, naming the setting to fix.
[[nodiscard]] zo::Result<void> validate_contact_url(const UpdateConfig& config);

// Nothing when a check can be made with `config`; otherwise why not, in one sentence that names the
// setting to fix. The key's value is never part of it.
[[nodiscard]] zo::Result<void> validate_update_config(const UpdateConfig& config);

}
