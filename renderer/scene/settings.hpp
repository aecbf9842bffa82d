#pragma once

// The AR space's settings file, ar_space.json in the hub's settings folder. Any thread.

#include <scene/scene.hpp>

#include <zo/result.hpp>

#include <filesystem>
#include <string_view>

namespace zo::renderer {

struct SettingsRange {
    std::string_view member;
    double least;
    double most;
};

// The members of the file and the values each accepts.
inline constexpr SettingsRange settings_ranges[] = {
    { "distance", 0.5, 20 },
    { "panel_height", 0.1, 10 },
    { "curvature", 0, 1 },
    { "eye_distance", 0.04, 0.09 },
};

// $XDG_DATA_HOME/zelo_orbyx/ar_space.json, else ~/.local/share/zelo_orbyx/ar_space.json.
std::filesystem::path settings_path();

// The settings a file's text gives: besides the numbers above, "wall" ("fixed" or "follow"),
// "side_by_side" and "prediction" (true or false). Every member is optional and takes its default when absent;
// members it does not know are left alone. An error names what is wrong.
zo::Result<WallSettings> settings_from_json(std::string_view text);

// The settings of the file at `path`: the defaults when there is no such file, an error naming the
// file when it cannot be read or does not hold valid settings.
zo::Result<WallSettings> read_settings(std::filesystem::path const&);

}
