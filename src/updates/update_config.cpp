/*
 * Gathers the update settings from a JSON file and the environment, and judges whether they can be
 * used. Loading lays its sources over each other: defaults, then the file, then non-empty
 * variables, and last a check of the contact address. It reports trouble in the file or the
 * contact address as a warning and still returns a config, without judging the key or the
 * endpoint. That is left to the validating functions, which return an error naming the setting to
 * change. Nothing is kept between calls.
 */
#include <updates/update_config.hpp>

#include <platform/platform.hpp>
#include <zo/log.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace zelo_orbyx::updates {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::utils::update_config";

// These names serve both the lookup in the file and the error texts built by where(), so the two
// cannot drift apart.
constexpr std::string_view endpoint_member = "versions_endpoint";
constexpr std::string_view key_member = "update_service_key";
constexpr std::string_view user_agent_member = "user_agent";
constexpr std::string_view contact_member = "contact_url";

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    // The size test must come first, since std::equal reads as many characters of the text as the
    // prefix has.
    return text.size() >= prefix.size()
        && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               // The casts are needed because std::tolower is undefined for a negative char other
               // than EOF.
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

std::string lower(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

struct WebAddress {
    bool secure;
    std::string host;
};

std::optional<WebAddress> split_web_address(std::string_view address)
{
    bool secure;
    if (starts_with_ignoring_case(address, "https://"))
        secure = true;
    else if (starts_with_ignoring_case(address, "http://"))
        secure = false;
    else
        return std::nullopt;
    // Refuses control characters, spaces and DEL anywhere in the address. Taking the byte as
    // unsigned matters: as a negative char, a byte from 0x80 up would count as below 0x20.
    if (std::any_of(address.begin(), address.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; }))
        return std::nullopt;

    auto rest = address.substr(secure ? 8 : 7);
    // The authority ends at the first slash, question mark or hash; with none of them, npos makes
    // substr take the whole rest.
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host;
    // An IPv6 address has colons of its own, so it is cut at the bracket: "[::1]:1" gives "[::1]",
    // where a cut at the first colon would give "[".
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = authority.substr(0, close + 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    if (host.empty())
        return std::nullopt;
    return WebAddress { secure, lower(host) };
}

bool is_loopback_host(std::string_view host)
{
    return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

std::optional<std::string> process_environment(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

// The members of the settings file, or nothing when it is missing or unusable.
std::optional<nlohmann::json> read_config_file(const std::filesystem::path& path)
{
    // With an error code the checks do not throw; a path that cannot be examined at the first one
    // counts as missing and gives no warning. Both follow symbolic links, so a link to a regular
    // file is accepted.
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return std::nullopt;
    // Opening a FIFO or a device would wait for a writer, and the start-up with it.
    if (!std::filesystem::is_regular_file(path, error)) {
        zo::log::warn(log_target, "Ignoring {}: it is not a regular file", path.string());
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        zo::log::warn(log_target, "Ignoring {}: it cannot be read", path.string());
        return std::nullopt;
    }
    std::stringstream text;
    text << file.rdbuf();
    // The parser takes a NUL byte for the end of the text; JSON has none outside an escape.
    auto const content = text.str();
    // The false argument makes the parser return a discarded value instead of throwing. A text
    // with a NUL byte gets the same value, so both end in the one warning below, as does an empty
    // file.
    auto json = content.find('\0') == std::string::npos ? nlohmann::json::parse(content, nullptr, false) : nlohmann::json(nlohmann::json::value_t::discarded);
    if (json.is_discarded() || !json.is_object()) {
        zo::log::warn(log_target, "Ignoring {}: it is not a JSON object", path.string());
        return std::nullopt;
    }
    // The types are checked before the caller takes anything, so one wrong member rejects the
    // whole file and get<std::string>() cannot meet another type later. With
    // "versions_endpoint":42 even a good key beside it is dropped. A JSON null is refused too.
    for (auto member : { endpoint_member, key_member, user_agent_member, contact_member }) {
        auto found = json.find(member);
        if (found != json.end() && !found->is_string()) {
            zo::log::warn(log_target, "Ignoring {}: \"{}\" is not a string", path.string(), member);
            return std::nullopt;
        }
    }
    return json;
}

}

bool UpdateServiceKey::well_formed() const
{
    return m_value.size() == 48
        && std::all_of(m_value.begin(), m_value.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

UpdateConfig load_update_config(const std::filesystem::path& settings_directory, const EnvironmentLookup& environment)
{
    UpdateConfig config;
    config.user_agent = default_user_agent;

    if (auto file = read_config_file(settings_directory / update_config_file_name)) {
        // An absent member leaves the earlier value alone, but an empty string in the file
        // replaces it: "user_agent":"" removes the default, and validate_update_config then
        // reports it.
        auto take = [&](std::string_view member, auto&& store) {
            auto found = file->find(member);
            if (found != file->end())
                store(found->template get<std::string>());
        };
        take(endpoint_member, [&](std::string value) { config.versions_endpoint = std::move(value); });
        take(key_member, [&](std::string value) { config.key = UpdateServiceKey(std::move(value)); });
        take(user_agent_member, [&](std::string value) { config.user_agent = std::move(value); });
        take(contact_member, [&](std::string value) { config.contact_url = std::move(value); });
    }

    // Treats an empty variable like an unset one, so it cannot blank out a value from the file.
    auto from_environment = [&](const char* name) -> std::optional<std::string> {
        auto value = environment(name);
        if (!value || value->empty())
            return std::nullopt;
        return value;
    };
    if (auto value = from_environment(update_endpoint_variable))
        config.versions_endpoint = std::move(*value);
    if (auto value = from_environment(update_key_variable))
        config.key = UpdateServiceKey(std::move(*value));
    if (auto value = from_environment(update_user_agent_variable))
        config.user_agent = std::move(*value);
    if (auto value = from_environment(contact_url_variable))
        config.contact_url = std::move(*value);

    // Runs after both sources are merged, so it judges the value that won. A refused address from
    // the environment leaves the setting empty; the file's address does not come back. The {:?}
    // format prints it quoted, with control characters escaped.
    if (!config.contact_url.empty() && !platform::is_openable_url(config.contact_url)) {
        zo::log::warn(log_target, "Ignoring the contact page address {:?}: only http and https addresses are opened", config.contact_url);
        config.contact_url.clear();
    }
    return config;
}

UpdateConfig load_update_config(const std::filesystem::path& settings_directory)
{
    return load_update_config(settings_directory, process_environment);
}

namespace {

// Takes the setting's names and not its value, so the hint can be added to an error about the key
// without showing it.
std::string where(std::string_view member, const char* variable)
{
    return fmt::format("set \"{}\" in {} in the settings folder, or {}", member, update_config_file_name, variable);
}

}

zo::Result<void> validate_contact_url(const UpdateConfig& config)
{
    // The kind of address was already checked on loading, so being set is all that is left to
    // test.
    if (config.contact_url.empty())
        return zo::make_error("no contact page address is configured (" + where(contact_member, contact_url_variable) + ")");
    return {};
}

zo::Result<void> validate_update_config(const UpdateConfig& config)
{
    // Stops at the first problem, in the order key, endpoint, user agent. An empty key is not well
    // formed either, so this test has to precede the next for a missing key to get its own
    // message.
    if (config.key.empty())
        return zo::make_error("no update service key is configured (" + where(key_member, update_key_variable) + ")");
    if (!config.key.well_formed())
        return zo::make_error("the configured update service key is not 48 lowercase hexadecimal digits (" + where(key_member, update_key_variable) + ")");
    if (config.versions_endpoint.empty())
        return zo::make_error("no versions endpoint is configured (" + where(endpoint_member, update_endpoint_variable) + ")");
    auto endpoint = split_web_address(config.versions_endpoint);
    // The key travels in a header, so it only goes out encrypted; plain http is for a server on
    // this machine, such as a test server.
    if (!endpoint || (!endpoint->secure && !is_loopback_host(endpoint->host)))
        return zo::make_error("the versions endpoint must be an https address (plain http only to localhost) (" + where(endpoint_member, update_endpoint_variable) + ")");
    if (config.user_agent.empty())
        return zo::make_error("the user-agent token is empty (" + where(user_agent_member, update_user_agent_variable) + ")");
    return {};
}

}
