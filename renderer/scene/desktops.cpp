#include <scene/desktops.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zo::renderer {

std::optional<Monitor> find_monitor(std::vector<Monitor> const& monitors, common_zox::RenderingWindow const& record)
{
    for (auto const& monitor : monitors) {
        if (monitor.id == record.id)
            return monitor;
    }
    Rect const place { record.x, record.y, record.width, record.height };
    for (auto const& monitor : monitors) {
        if (monitor.rect == place)
            return monitor;
    }
    return std::nullopt;
}

std::string describe(std::vector<Monitor> const& monitors)
{
    if (monitors.empty())
        return "none";
    std::string text;
    for (auto const& monitor : monitors) {
        if (!text.empty())
            text += ", ";
        text += fmt::format("{} (id {}, {}x{} at {},{})", monitor.name, monitor.id, monitor.rect.width, monitor.rect.height, monitor.rect.x, monitor.rect.y);
    }
    return text;
}

std::string describe(common_zox::RenderingWindow const& record)
{
    return fmt::format("\"{}\" (id {}, {}x{} at {},{})", record.friendly_name.empty() ? record.name : record.friendly_name, record.id, record.width,
        record.height, record.x, record.y);
}

Size capture_size(common_zox::Resolution resolution, uint32_t width, uint32_t height)
{
    static constexpr uint32_t lines[] = { 480, 720, 1080, 1440, 2160, 4320 };
    auto const index = static_cast<std::size_t>(resolution);
    if (resolution == common_zox::Resolution::Captured || index >= std::size(lines) || height == 0 || lines[index] >= height)
        return { width, height };
    uint32_t const target = lines[index];
    auto const wide = static_cast<uint32_t>(std::lround(static_cast<double>(width) * target / height));
    return { std::max<uint32_t>(wide, 1), target };
}

double frames_per_second(common_zox::Fps fps)
{
    switch (fps) {
    case common_zox::Fps::F30:
        return 30;
    case common_zox::Fps::F60:
        return 60;
    case common_zox::Fps::F75:
        return 75;
    case common_zox::Fps::F90:
        return 90;
    case common_zox::Fps::F120:
        return 120;
    }
    return 60;
}

std::vector<common_zox::RenderingWindow> panels_of(common_zox::CliArgs const& args)
{
    std::vector<common_zox::RenderingWindow> panels;
    uint32_t const glasses = args.monitor ? args.monitor->id : 0;
    for (auto const& record : args.initial_rendering_monitors)
        apply(panels, PanelChange::Activate, record, glasses);
    return panels;
}

bool apply(std::vector<common_zox::RenderingWindow>& panels, PanelChange change, common_zox::RenderingWindow const& record, uint32_t glasses_id)
{
    auto const found = std::find_if(panels.begin(), panels.end(), [&](auto const& panel) { return panel.id == record.id; });
    bool const show = change == PanelChange::Activate && record.properties.enabled && record.id != glasses_id;
    if (!show) {
        if (found == panels.end())
            return false;
        panels.erase(found);
        return true;
    }
    if (found == panels.end()) {
        panels.push_back(record);
        return true;
    }
    if (*found == record)
        return false;
    *found = record;
    return true;
}

}
