#include <displays/rendering_window_utils.hpp>

#include <displays/common_monitor_handler.hpp>

#include <algorithm>

namespace zelo_orbyx::displays {

namespace {

// The display query of the record builder, answered from the facts already listed: the builder's
// point is in physical pixels while the system's lookup works in points, so asking the system again
// could land on another display or on none.
class KnownDisplay final : public DisplayQuery {
public:
    explicit KnownDisplay(platform::DisplayInfo info)
        : m_info(std::move(info))
    {
    }
    std::optional<platform::DisplayInfo> display_at(int32_t, int32_t) override { return m_info; }

private:
    platform::DisplayInfo m_info;
};

}

std::optional<common_zox::RenderingWindow> rendering_window_from(platform::DisplayFacts const& facts)
{
    auto const monitor = monitor_from(facts);
    if (!monitor)
        return std::nullopt;
    CommonMonitorHandler const handler {
        .monitor_name = monitor->name,
        .x = monitor->x,
        .y = monitor->y,
        .scale_factor = monitor->scale_factor,
        .width = monitor->width,
        .height = monitor->height,
    };
    KnownDisplay query(platform::display_info(facts));
    return handler.get_rendering_window_from_handle(query);
}

zo::Result<std::vector<common_zox::RenderingWindow>> get_rendering_windows(platform::Displays& displays)
{
    auto const listed = ZO_TRY(displays.active_displays());
    std::vector<common_zox::RenderingWindow> windows;
    for (auto const& facts : listed) {
        if (auto window = rendering_window_from(facts))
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
