#pragma once

// The desktops the renderer shows: which records are panels, where each is on the X server's
// screen, and the size it is captured at. Pure functions; any thread.

#include <common_zox/cli_args.hpp>
#include <common_zox/rendering_window.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zo::renderer {

struct Rect {
    int32_t x { 0 };
    int32_t y { 0 };
    uint32_t width { 0 };
    uint32_t height { 0 };

    bool contains(int32_t px, int32_t py) const
    {
        return px >= x && py >= y && px < x + static_cast<int64_t>(width) && py < y + static_cast<int64_t>(height);
    }
    friend bool operator==(Rect const&, Rect const&) = default;
};

// A monitor as the window system lists it, with the id the hub gives the same monitor.
struct Monitor {
    uint32_t id { 0 };
    std::string name;
    Rect rect;
    bool primary { false };
};

// The monitor of a record: the one with its id, else the one at its place and size.
std::optional<Monitor> find_monitor(std::vector<Monitor> const&, common_zox::RenderingWindow const&);

// "DUMMY0 (id 123, 1920x1080 at 0,0), DUMMY1 (...)", or "none".
std::string describe(std::vector<Monitor> const&);
std::string describe(common_zox::RenderingWindow const&);

struct Size {
    uint32_t width { 0 };
    uint32_t height { 0 };
    friend bool operator==(Size const&, Size const&) = default;
};

// The size a desktop of `width` x `height` pixels is captured at: the resolution's lines with the
// desktop's aspect kept, never more than the desktop's own size (more lines than the desktop has
// add nothing that the GPU's sampling would not); Captured is the desktop's own size.
Size capture_size(common_zox::Resolution, uint32_t width, uint32_t height);

double frames_per_second(common_zox::Fps);

// The panels of a launch: every other display that is enabled, in the given order, never the
// glasses' own monitor.
std::vector<common_zox::RenderingWindow> panels_of(common_zox::CliArgs const&);

// The panels after a message: Activate of an enabled display adds it or replaces the record with
// its id; Deactivate, or Activate of a disabled one, removes it. The glasses' monitor is never
// added. True when the panels changed.
enum class PanelChange { Activate, Deactivate };
bool apply(std::vector<common_zox::RenderingWindow>& panels, PanelChange, common_zox::RenderingWindow const&, uint32_t glasses_id);

}
