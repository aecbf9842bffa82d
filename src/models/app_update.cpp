#include "models/app_update.hpp"

#include <common_zox/rendering_window.hpp>

#include <nlohmann/json.hpp>

#include <array>
#include <optional>

namespace zelo_orbyx::models {

namespace {

constexpr std::array<std::string_view, 6> keys { "version", "url", "checksum", "changelog", "releaseDate", "size" };

std::array<std::string*, 6> fields_of(AppUpdate& update)
{
    return { &update.version, &update.url, &update.checksum, &update.changelog, &update.release_date, &update.size };
}

}

std::string AppUpdate::to_text() const
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    auto copy = *this;
    auto const fields = fields_of(copy);
    for (size_t i = 0; i < keys.size(); ++i)
        object[std::string(keys[i])] = *fields[i];
    // Text that is not UTF-8 cannot be carried by JSON; such bytes become U+FFFD rather than fail.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

zo::Result<AppUpdate> AppUpdate::parse(std::string_view json_text)
{
    // The parser keeps only the last of repeated keys, so repeats of the six keys in the outer
    // object are counted while parsing.
    std::array<int, 6> seen {};
    auto count_keys = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (event == nlohmann::json::parse_event_t::key && depth == 1) {
            for (size_t i = 0; i < keys.size(); ++i) {
                if (parsed.is_string() && parsed.get_ref<std::string const&>() == keys[i])
                    ++seen[i];
            }
        }
        return true;
    };
    // The parser takes a NUL byte for the end of the text and would read only what comes before it;
    // JSON has no NUL byte outside an escape.
    if (json_text.find('\0') != std::string_view::npos)
        return zo::make_error("the update is not JSON");
    auto const json = nlohmann::json::parse(json_text, count_keys, false);
    if (json.is_discarded())
        return zo::make_error("the update is not JSON");

    AppUpdate update;
    auto const fields = fields_of(update);
    if (json.is_array()) {
        if (json.size() != fields.size())
            return zo::make_error(fmt::format("an update array needs 6 strings, not {} values", json.size()));
        for (size_t i = 0; i < fields.size(); ++i) {
            if (!json[i].is_string())
                return zo::make_error(fmt::format("the update's {} is not a string", keys[i]));
            *fields[i] = json[i].get<std::string>();
        }
        return update;
    }
    if (!json.is_object())
        return zo::make_error("the update is neither an object nor an array");
    for (size_t i = 0; i < keys.size(); ++i) {
        if (seen[i] != 1)
            return zo::make_error(fmt::format("the update needs the key {} exactly once", keys[i]));
        auto const& value = json.at(std::string(keys[i]));
        if (!value.is_string())
            return zo::make_error(fmt::format("the update's {} is not a string", keys[i]));
        *fields[i] = value.get<std::string>();
    }
    return update;
}

std::string debug_string(AppUpdate const& update)
{
    return fmt::format("AppUpdate {{ version: {}, url: {}, checksum: {}, changelog: {}, release_date: {}, size: {} }}",
        common_zox::debug_quoted(update.version), common_zox::debug_quoted(update.url), common_zox::debug_quoted(update.checksum),
        common_zox::debug_quoted(update.changelog), common_zox::debug_quoted(update.release_date), common_zox::debug_quoted(update.size));
}

}
