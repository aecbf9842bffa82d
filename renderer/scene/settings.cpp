#include <scene/settings.hpp>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zo::renderer {

std::filesystem::path settings_path()
{
    std::filesystem::path folder;
    if (char const* data = std::getenv("XDG_DATA_HOME"); data && *data)
        folder = data;
    else if (char const* home = std::getenv("HOME"); home && *home)
        folder = std::filesystem::path(home) / ".local" / "share";
    else
        folder = ".";
    return folder / "zelo_orbyx" / "ar_space.json";
}

zo::Result<WallSettings> settings_from_json(std::string_view text)
{
    auto const json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded())
        return zo::make_error("it is not JSON");
    if (!json.is_object())
        return zo::make_error("it is not a JSON object");
    WallSettings settings;
    double* const fields[] = { &settings.distance, &settings.panel_height, &settings.curvature, &settings.eye_distance };
    for (std::size_t i = 0; i < std::size(settings_ranges); ++i) {
        auto const& range = settings_ranges[i];
        auto const member = json.find(std::string(range.member));
        if (member == json.end())
            continue;
        if (!member->is_number())
            return zo::make_error(fmt::format("\"{}\" is not a number", range.member));
        double const value = member->get<double>();
        if (!(value >= range.least && value <= range.most))
            return zo::make_error(fmt::format("\"{}\" is {}, outside {} to {}", range.member, value, range.least, range.most));
        *fields[i] = value;
    }
    if (auto const wall = json.find("wall"); wall != json.end()) {
        if (*wall == "fixed")
            settings.wall = WallMode::Fixed;
        else if (*wall == "follow")
            settings.wall = WallMode::Follow;
        else
            return zo::make_error(fmt::format("\"wall\" is {}, neither \"fixed\" nor \"follow\"", wall->dump()));
    }
    for (auto [name, field] : { std::pair { "side_by_side", &settings.side_by_side }, std::pair { "prediction", &settings.prediction } }) {
        auto const member = json.find(name);
        if (member == json.end())
            continue;
        if (!member->is_boolean())
            return zo::make_error(fmt::format("\"{}\" is neither true nor false", name));
        *field = member->get<bool>();
    }
    return settings;
}

zo::Result<WallSettings> read_settings(std::filesystem::path const& path)
{
    std::error_code error;
    if (!std::filesystem::exists(path, error) && !error)
        return WallSettings {};
    std::ifstream file(path);
    if (!file)
        return zo::make_error(fmt::format("cannot read the settings file {}: {}", path.string(), std::strerror(errno)));
    std::stringstream text;
    text << file.rdbuf();
    auto settings = settings_from_json(text.str());
    if (!settings)
        return zo::make_error(fmt::format("the settings file {} does not read ({}); using the defaults", path.string(), settings.error().message));
    return settings;
}

}
