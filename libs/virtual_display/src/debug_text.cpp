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

bool name_fits(std::string_view name)
{
    size_t characters = 0;
    for (size_t i = 0; i < name.size(); ++characters) {
        auto const lead = static_cast<unsigned char>(name[i]);
        size_t length = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > name.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            auto const next = static_cast<unsigned char>(name[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        constexpr char32_t shortest[] = { 0, 0, 0x80, 0x800, 0x10000 };
        bool const surrogate = code >= 0xD800 && code <= 0xDFFF;
        if (code < shortest[length] || code > 0x10FFFF || surrogate)
            return false;
        // C0, DEL and C1: a name with them reads differently in every place that shows it.
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F))
            return false;
        i += length;
    }
    return characters >= 1 && characters <= max_name_characters;
}

bool within_limits(VirtualDisplayConfig const& config)
{
    auto const between = [](uint32_t value, uint32_t most) { return value >= 1 && value <= most; };
    return between(config.width, max_display_side) && between(config.height, max_display_side) && between(config.refresh_rate, max_refresh_rate)
        && between(config.ppi, max_ppi) && name_fits(config.name);
}

}
