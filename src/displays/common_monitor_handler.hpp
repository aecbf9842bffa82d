#pragma once

// Turns the window toolkit's description of a monitor into a RenderingWindow, with the help of a
// display query. Callable from whichever thread the query allows.

#include <platform/platform.hpp>

#include <common_zox/rendering_window.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace zelo_orbyx::displays {

// What the record builder asks about the display at a point of the desktop; tests use a stand-in.
class DisplayQuery {
public:
    virtual ~DisplayQuery() = default;
    // Nothing when the lookup fails.
    virtual std::optional<platform::DisplayInfo> display_at(int32_t x, int32_t y) = 0;
};

struct CommonMonitorHandler {
    std::optional<std::string> monitor_name;
    int32_t x { 0 };
    int32_t y { 0 };
    double scale_factor { 0 };
    uint32_t width { 0 };
    uint32_t height { 0 };

    // Nothing when the query fails (silently) or the monitor has no name (a line on standard output).
    // A built record always carries the default properties: enabled, not virtual, R1080p, F60.
    std::optional<common_zox::RenderingWindow> get_rendering_window_from_handle(DisplayQuery&) const;
};

}
