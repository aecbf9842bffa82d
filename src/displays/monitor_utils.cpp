#include <displays/monitor_utils.hpp>

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace zelo_orbyx::displays {

namespace {

template<typename T>
T round_to(double value)
{
    auto const rounded = std::round(value);
    if (std::isnan(rounded))
        return 0;
    if (rounded <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (rounded >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(rounded);
}

}

int32_t round_to_i32(double value) { return round_to<int32_t>(value); }
uint32_t round_to_u32(double value) { return round_to<uint32_t>(value); }

std::optional<Monitor> monitor_from(platform::DisplayFacts const& facts)
{
    double const scale = facts.screen ? facts.screen->scale_factor : 1.0;
    if (!std::isfinite(scale) || scale <= 0)
        return std::nullopt;
    return Monitor {
        .id = facts.id,
        .name = fmt::format("Monitor #{}", facts.model_number),
        .scale_factor = scale,
        .x = round_to_i32(facts.origin_x * scale),
        .y = round_to_i32(facts.origin_y * scale),
        .width = round_to_u32(facts.points_wide * scale),
        .height = round_to_u32(facts.points_high * scale),
    };
}

std::vector<Monitor> list_monitors(platform::Displays& displays)
{
    std::vector<Monitor> monitors;
    auto listed = displays.active_displays();
    if (!listed)
        return monitors;
    for (auto const& facts : *listed) {
        if (auto monitor = monitor_from(facts))
            monitors.push_back(std::move(*monitor));
    }
    return monitors;
}

std::optional<Monitor> monitor_at(std::vector<Monitor> const& monitors, double px, double py)
{
    for (auto const& monitor : monitors) {
        double const x = monitor.x;
        double const y = monitor.y;
        if (x <= px && px <= x + monitor.width && y <= py && py <= y + monitor.height)
            return monitor;
    }
    return std::nullopt;
}

std::optional<Monitor> get_monitor_from_position(platform::Displays& displays, double px, double py)
{
    return monitor_at(list_monitors(displays), px, py);
}

}
