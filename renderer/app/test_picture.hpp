#pragma once

// The picture a simulated desktop shows: there is nothing real to capture on the simulated machine,
// so each of its desktops is drawn as a test card that names it and says it is simulated.

#include <scene/desktops.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

namespace zo::renderer {

// Blue, green, red, alpha bytes, rows without padding.
std::vector<uint8_t> test_picture(Size, std::string_view name);

// A line of white text on a dark strip, the size of the picture, in the same byte order.
std::vector<uint8_t> label_picture(Size, std::string_view text);

}
