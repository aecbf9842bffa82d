#pragma once

// A replay file: readings recorded or synthesized, one a line, played as if the glasses sent them.
//
//     # seconds  gyro x y z (degrees a second)  accelerometer x y z (g)  [temperature °C]
//     0.001      0 0 0                          0 1 0
//
// In the display's axes (x right, y up, z towards the wearer); lines starting with # and empty
// lines are skipped; times rise.

#include <sensor/protocol.hpp>

#include <zo/result.hpp>

#include <string_view>
#include <vector>

namespace zo::renderer::sensor {

// An error names the first line that does not read.
zo::Result<std::vector<ImuSample>> read_replay(std::string_view text);

}
