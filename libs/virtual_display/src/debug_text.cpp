#include <virtual_display/virtual_display.hpp>

#include <zo/utf8.hpp>

#include <algorithm>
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

bool name_fits(std::string_view name)
{
    auto const characters = zo::decode_utf8(name);
    if (!characters || characters->empty() || characters->size() > max_name_characters)
        return false;
    // C0, DEL and C1: a name with them reads differently in every place that shows it.
    return std::none_of(characters->begin(), characters->end(), [](char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); });
}

bool within_limits(VirtualDisplayConfig const& config)
{
    auto const between = [](uint32_t value, uint32_t most) { return value >= 1 && value <= most; };
    return between(config.width, max_display_side) && between(config.height, max_display_side) && between(config.refresh_rate, max_refresh_rate)
        && between(config.ppi, max_ppi) && name_fits(config.name);
}

}
