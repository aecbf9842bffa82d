#pragma once

// What the Linux back end reads from a monitor's EDID: the manufacturer, the product code (the
// display's model number), the serial number and the monitor-name descriptor, and the identity the
// hub gives a display from its connector and EDID. Any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zo::linux_displays {

struct Edid {
    // Three upper-case letters, the PNP id of the maker: "DEL", "SAM".
    std::string manufacturer;
    uint16_t product_code { 0 };
    uint32_t serial_number { 0 };
    // The monitor-name descriptor, without its line feed and padding; empty when there is none.
    std::string monitor_name;
    // The serial-number descriptor, for monitors whose numeric serial is 0.
    std::string serial_text;
    uint8_t manufacture_week { 0 };
    uint16_t manufacture_year { 0 };
};

// The base block of an EDID. Nothing when the blob is shorter than 128 bytes, lacks the fixed header
// or fails its checksum: a monitor that sends such a blob is treated as one without an EDID.
std::optional<Edid> parse_edid(std::span<uint8_t const>);

// The name a person knows the monitor by: its monitor-name descriptor, else the maker and product
// code ("SAM 0F7A"), else the connector ("HDMI-1").
std::string friendly_name(std::optional<Edid> const&, std::string_view connector);

// The display's id: the same for the same monitor on the same connector across restarts of the hub
// and re-plugs, never 0. Built from the connector name and the EDID's identity, not from X resource
// ids, which change with every plug.
uint32_t display_id(std::string_view connector, std::optional<Edid> const&);

// A UUID text (8-4-4-4-12 upper-case hex digits) that names the monitor itself, wherever it is
// plugged; from the connector only when there is no EDID.
std::string display_uuid(std::string_view connector, std::optional<Edid> const&);

}
