#pragma once

// Turns the window toolkit's description of a monitor into a RenderingWindow, with the help of the
// platform's display query. Callable from whichever thread the query allows.

#include <common_zox/rendering_window.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace common_zox {

// What the platform knows about the display at a point of the desktop.
struct DisplayInfo {
    uint32_t id { 0 };
    std::string name;
    std::string friendly_name;
    float rotation { 0 };
    float frequency { 0 };
    bool is_primary { false };
};

// The platform's display query. Each back end fills it in; tests use a stand-in.
class DisplayQuery {
public:
    virtual ~DisplayQuery() = default;
    // Nothing when the platform's lookup fails.
    virtual std::optional<DisplayInfo> display_at(int32_t x, int32_t y) = 0;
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
    std::optional<RenderingWindow> get_rendering_window_from_handle(DisplayQuery&) const;
};

}
