#pragma once

// The motion sensors the renderer can read: the glasses' own over hidraw, and a replay file.

#include <app/systems.hpp>

#include <zo/result.hpp>

#include <filesystem>
#include <memory>
#include <string>

namespace zo::renderer::sensor {

// The environment variable that names a replay file; with it set, the file's readings stand for
// the glasses' sensor.
inline constexpr char const* replay_variable = "ZELO_ORBYX_SENSOR_REPLAY";

// Plays the file's readings at their times from now on, then holds the last pose. Fails for a
// file that does not read.
zo::Result<std::unique_ptr<MotionSensor>> open_replay_sensor(std::filesystem::path const&);

// The sensor of the glasses the launch record names by vendor id (`ar_device`, in decimal), read
// on a thread of its own that finds their hidraw interface through udev, waits for it while it is
// missing or unreadable, and finds it again after it went. Fails, saying why in one line, for
// glasses whose sensor is not read yet. Learned biases go to `bias_file`; the display mode found
// before side-by-side 3D is noted in `mode_note`.
zo::Result<std::unique_ptr<MotionSensor>> open_glasses_sensor(std::string const& ar_device, std::filesystem::path const& bias_file,
    std::filesystem::path const& mode_note);

// The settings folder's display_mode.json.
std::filesystem::path mode_note_path();

}
