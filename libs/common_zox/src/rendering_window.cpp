#include <common_zox/json.hpp>
#include <common_zox/rendering_window.hpp>

#include <fmt/format.h>

#include <cmath>

namespace common_zox {

namespace {

template<typename F>
std::string debug_float(F value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    return json_number(value);
}

}

std::string debug_number(float value) { return debug_float(value); }
std::string debug_number(double value) { return debug_float(value); }

std::string debug_string(RenderingWindowProperties const& properties)
{
    return fmt::format("RenderingWindowProperties {{ enabled: {}, is_virtual: {}, capture_resolution: {}, capture_fps: {} }}",
        properties.enabled, properties.is_virtual, variant_name(properties.capture_resolution),
        variant_name(properties.capture_fps));
}

std::string debug_string(RenderingWindow const& window)
{
    return fmt::format("RenderingWindow {{ id: {}, name: {}, monitor_handle_name: {}, friendly_name: {}, x: {}, y: {}, "
                       "width: {}, height: {}, rotation: {}, scale_factor: {}, frequency: {}, is_primary: {}, "
                       "properties: {} }}",
        window.id, debug_quoted(window.name), debug_quoted(window.monitor_handle_name),
        debug_quoted(window.friendly_name), window.x, window.y, window.width, window.height,
        debug_number(window.rotation), debug_number(window.scale_factor), debug_number(window.frequency),
        window.is_primary, debug_string(window.properties));
}

}
