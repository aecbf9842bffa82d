#include <virtual_display/virtual_display.hpp>

#include <cstdio>
#include <string>

namespace virtual_display {

std::string debug_quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                char escaped[16];
                std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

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

}
