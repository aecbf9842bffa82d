#pragma once

// One USB device as the platform layer describes it when listing devices or reporting an attach.

#include <cstdint>
#include <optional>
#include <string>

namespace zelo_orbyx::models {

// The identity text of a device: "DeviceId(" followed by its registry entry id in decimal and ")".
// Two descriptions denote the same device exactly when their identity texts are equal.
std::string device_id_text(uint64_t registry_id);

struct UsbDeviceInfo {
    uint64_t registry_id { 0 };
    uint16_t vendor_id { 0 };
    uint16_t product_id { 0 };
    std::optional<std::string> product_string;

    std::string id_text() const { return device_id_text(registry_id); }

    friend bool operator==(UsbDeviceInfo const&, UsbDeviceInfo const&) = default;
};

}
