#include <utils/rendering_window_utils.hpp>

#include <common_zox/common_monitor_handler.hpp>

#include <algorithm>

namespace zelo_orbyx::utils {

std::optional<common_zox::RenderingWindow> get_rendering_window_from_handle(platform::Displays& displays, Monitor const& monitor)
{
    common_zox::CommonMonitorHandler const handler {
        .monitor_name = monitor.name,
        .x = monitor.x,
        .y = monitor.y,
        .scale_factor = monitor.scale_factor,
        .width = monitor.width,
        .height = monitor.height,
    };
    platform::DisplayQueryById query(displays, monitor.id);
    return handler.get_rendering_window_from_handle(query);
}

std::vector<common_zox::RenderingWindow> get_rendering_windows(platform::Displays& displays)
{
    std::vector<common_zox::RenderingWindow> windows;
    for (auto const& monitor : list_monitors(displays)) {
        if (auto window = get_rendering_window_from_handle(displays, monitor))
            windows.push_back(std::move(*window));
    }
    return windows;
}

std::vector<common_zox::RenderingWindow> merge_monitors(std::vector<common_zox::RenderingWindow> const& previous,
    std::vector<common_zox::RenderingWindow> fresh, std::optional<uint32_t> virtual_display_id)
{
    for (auto& record : fresh) {
        auto known = std::find_if(previous.begin(), previous.end(), [&](auto const& old) { return old.id == record.id; });
        if (known != previous.end())
            record.properties = known->properties;
        if (virtual_display_id && !record.properties.is_virtual)
            record.properties.is_virtual = record.id == *virtual_display_id;
    }
    return fresh;
}

bool selection_still_present(std::optional<common_zox::RenderingWindow> const& selected,
    std::vector<common_zox::RenderingWindow> const& monitors)
{
    if (!selected)
        return false;
    return std::any_of(monitors.begin(), monitors.end(), [&](auto const& monitor) { return monitor.id == selected->id; });
}

std::vector<common_zox::RenderingWindow> rendering_windows_of(std::vector<common_zox::RenderingWindow> const& monitors,
    std::optional<common_zox::RenderingWindow> const& selected)
{
    if (!selected)
        return monitors;
    std::vector<common_zox::RenderingWindow> others;
    for (auto const& monitor : monitors) {
        if (monitor.id != selected->id)
            others.push_back(monitor);
    }
    return others;
}

}
