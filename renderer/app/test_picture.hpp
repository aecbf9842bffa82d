#pragma once

// The picture a simulated desktop shows: there is nothing real to capture on the simulated machine,
// so each of its desktops is drawn as a test card that names it and says it is simulated.
//
// Cairo and Pango, which draw them, are loaded when the first picture is drawn rather than linked:
// most starts draw none, and their libraries would otherwise delay every start's first frame.

#include <scene/desktops.hpp>

#include <zo/result.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

namespace zo::renderer {

// Blue, green, red, alpha bytes, rows without padding; an error when Cairo or Pango cannot be loaded.
zo::Result<std::vector<uint8_t>> test_picture(Size, std::string_view name);

// A line of white text on a dark strip, the size of the picture, in the same byte order.
zo::Result<std::vector<uint8_t>> label_picture(Size, std::string_view text);

// Whether Cairo and Pango were loaded into the process so far.
bool text_drawing_loaded();

}
