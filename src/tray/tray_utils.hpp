#pragma once

// The tray icon: its image, and moving the window next to a click on it. The icon shows no tooltip,
// its menu has no items, and a click does nothing but move the window.
//
// setup_tray and on_tray_icon_event: UI thread. decode_png_rgba, tray_window_position and
// physical_window_size: any thread.

#include <platform/platform.hpp>
#include <zo/result.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelo_orbyx::tray {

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

// Where the window's outer top-left corner goes for a click at (click_x, click_y) near `area` (the
// work area of the monitor under the click): centred on the click, put against the right or bottom
// edge when less than a whole window is left between the click and that edge, then kept inside
// the area on all four edges. A window larger than the area keeps its top-left corner, and with it
// the title bar, inside.
WindowPlacement tray_window_position(double click_x, double click_y, uint32_t window_width, uint32_t window_height, const MonitorBounds& area);

// What the tray moves: the hub's window. The desktop host fills it in.
class TrayWindow {
public:
    struct Frame {
        // The outer frame's size in points.
        double width { 0 };
        double height { 0 };
        double scale_factor { 1 };
    };

    virtual ~TrayWindow() = default;
    virtual Frame outer_frame() const = 0;
    // Moves the outer top-left corner to (x, y), physical pixels of the global desktop space.
    virtual void move_outer_to(int32_t x, int32_t y) = 0;
    // The work area (the monitor less the desktop's panels) of the monitor under (x, y), physical
    // pixels; nothing when the window system does not say.
    virtual std::optional<MonitorBounds> work_area_at(double x, double y) const = 0;
};

struct PhysicalSize {
    uint32_t width { 0 };
    uint32_t height { 0 };
};

// The frame's size in points times its scale factor, rounded half away from zero. A scale factor
// that is not a positive finite number counts as 1, so a confused window system cannot stop the hub.
PhysicalSize physical_window_size(const TrayWindow::Frame& frame);

// The monitor holding a point (physical pixels), or nothing: monitor_utils' lookup by position.
using MonitorAtPoint = std::function<std::optional<MonitorBounds>(double x, double y)>;

// Puts the icon decoded from `icon_path` (the bundle's tray icon) into the status area. Stops the
// program with "Failed to open icon path" when the file cannot be read or decoded, and with "Failed
// to open icon" when the tray refuses the pixels: the installation is broken then.
void setup_tray(platform::Tray& tray, const std::string& icon_path);

// Moves the window next to a click on the icon, inside the work area of the monitor under the click
// (the whole monitor when the window knows no work area inside it); every other kind of event is
// ignored.
void on_tray_icon_event(const platform::TrayEvent& event, TrayWindow& window, const MonitorAtPoint& monitor_at);

}
