#pragma once

// The id the hub gives a monitor of a KDE Plasma (KWin) session, from the connector name and EDID
// that kde_output_device_v2 passes on, so that the hub and the renderer find the same monitor by the
// same id, and a monitor keeps the id it has under X11. Any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zo::linux_displays {

// The name X.Org's modesetting driver gives the connector the kernel (and KWin) calls `name`, so that
// a monitor gets the same id in both sessions: "HDMI-A-1" is "HDMI-1" there. Other names are the same.
std::string x11_connector_name(std::string_view name);

// display_id() of the connector's X11 name and the EDID.
uint32_t kwin_display_id(std::string_view name, std::span<uint8_t const> edid);

}
