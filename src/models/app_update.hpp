#pragma once

// An available update, as the versions endpoint describes it. Its text form is also the parameter
// of the update page's route. A plain value, usable from any thread.

#include <zo/result.hpp>

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace zelo_orbyx::models {

// The application's own version.
inline constexpr std::string_view CURRENT_VERSION = "0.0.2";

struct AppUpdate {
    std::string version;
    std::string url;
    std::string checksum;
    std::string changelog;
    std::string release_date;
    std::string size;

    // Compact JSON with the six members in field order: {"version":"1.0.0","url":...,"releaseDate":...,"size":...}.
    std::string to_text() const;

    // A JSON object holding each of the keys "version", "url", "checksum", "changelog", "releaseDate"
    // and "size" exactly once with a string value, in any order, other members ignored; or an array
    // of exactly six strings in field order.
    [[nodiscard]] static zo::Result<AppUpdate> parse(std::string_view json_text);

    friend bool operator==(AppUpdate const&, AppUpdate const&) = default;
};

// AppUpdate { version: "1.0.0", url: "https://…", checksum: "", changelog: "", release_date: "", size: "" }
std::string debug_string(AppUpdate const&);

}

template<>
struct fmt::formatter<zelo_orbyx::models::AppUpdate> : fmt::formatter<std::string_view> {
    auto format(zelo_orbyx::models::AppUpdate const& update, format_context& context) const
    {
        return fmt::formatter<std::string_view>::format(zelo_orbyx::models::debug_string(update), context);
    }
};
