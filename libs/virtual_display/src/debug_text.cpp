#include <virtual_display/virtual_display.hpp>

#include <cstdio>
#include <string>

namespace virtual_display {

std::string debug_string(VirtualDisplayConfig const& config)
{
    return "VirtualDisplayConfig { width: " + std::to_string(config.width) + ", height: " + std::to_string(config.height)
        + ", ppi: " + std::to_string(config.ppi) + ", hi_dpi: " + (config.hi_dpi ? "true" : "false")
        + ", refresh_rate: " + std::to_string(config.refresh_rate) + ", name: " + debug_quoted(config.name) + " }";
}

std::string debug_string(VirtualDisplayEvent const& event)
{
    if (auto const* create = std::get_if<CreateDisplay>(&event))
        return "CreateDisplay(" + debug_string(create->config) + ", Sender { .. })";
    return "RemoveDisplay(" + std::to_string(std::get<RemoveDisplay>(event).id) + ")";
}

bool within_limits(VirtualDisplayConfig const& config)
{
    auto const between = [](uint32_t value, uint32_t most) { return value >= 1 && value <= most; };
    return between(config.width, max_display_side) && between(config.height, max_display_side) && between(config.refresh_rate, max_refresh_rate)
        && between(config.ppi, max_ppi);
}

}
