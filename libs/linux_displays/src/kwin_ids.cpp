#include <linux_displays/edid.hpp>
#include <linux_displays/kwin_ids.hpp>

#include <fmt/format.h>

namespace zo::linux_displays {

std::string x11_connector_name(std::string_view name)
{
    if (name.starts_with("HDMI-A-"))
        return fmt::format("HDMI-{}", name.substr(7));
    return std::string(name);
}

uint32_t kwin_display_id(std::string_view name, std::span<uint8_t const> edid) { return display_id(x11_connector_name(name), parse_edid(edid)); }

}
