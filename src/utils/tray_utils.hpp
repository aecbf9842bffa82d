#pragma once

// The tray icon: its image, and moving the window next to a click on it.
//
// decode_png_rgba and tray_window_position: any thread.

#include <zo/result.hpp>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace zelo_orbyx::utils {

struct RgbaImage {
    uint32_t width { 0 };
    uint32_t height { 0 };
    // Rows top to bottom, four bytes per pixel (red, green, blue, alpha), no padding.
    std::vector<uint8_t> pixels;
};

// Decodes a PNG file of any colour type and bit depth into 8-bit RGBA. A name without the ".png"
// extension is refused: the file name's extension chooses the format, and PNG is the only one.
[[nodiscard]] zo::Result<RgbaImage> decode_png_rgba(const std::filesystem::path& path);

// A monitor's bounds in physical pixels in the global desktop space.
struct MonitorBounds {
    int32_t x { 0 };
    int32_t y { 0 };
    uint32_t width { 0 };
    uint32_t height { 0 };
};

struct WindowPlacement {
    double x { 0 };
    double y { 0 };

    // Each coordinate rounded to the nearest integer, halves away from zero, as the window moves.
    int32_t rounded_x() const;
    int32_t rounded_y() const;
};

// Where the window's outer top-left corner goes for a click at (click_x, click_y) on `monitor`:
// centred on the click, then pulled in so that it does not pass the monitor's right and bottom
// edges. The left and top edges are not corrected: a click near them leaves the window partly off
// the monitor, as a click on a top panel always does.
WindowPlacement tray_window_position(double click_x, double click_y, uint32_t window_width, uint32_t window_height, const MonitorBounds& monitor);

}
