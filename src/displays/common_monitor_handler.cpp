#include <displays/common_monitor_handler.hpp>

#include <cstdio>

namespace zelo_orbyx::displays {

using namespace common_zox;

std::optional<RenderingWindow> CommonMonitorHandler::get_rendering_window_from_handle(DisplayQuery& query) const
{
    auto info = query.display_at(x, y);
    if (!info)
        return std::nullopt;
    if (!monitor_name) {
        std::fputs("WARN: Monitor Handle Name is None\n", stdout);
        std::fflush(stdout);
        return std::nullopt;
    }
    RenderingWindow window;
    window.id = info->id;
    window.name = std::move(info->name);
    window.monitor_handle_name = *monitor_name;
    window.friendly_name = std::move(info->friendly_name);
    window.x = x;
    window.y = y;
    window.width = width;
    window.height = height;
    window.rotation = info->rotation;
    window.scale_factor = scale_factor;
    window.frequency = info->frequency;
    window.is_primary = info->is_primary;
    window.properties = RenderingWindowProperties { .enabled = true, .is_virtual = false, .capture_resolution = Resolution::R1080p, .capture_fps = Fps::F60 };
    return window;
}

}
