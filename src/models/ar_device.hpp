#pragma once

// One connected pair of supported glasses: a plain value, usable from any thread.

#include "models/usb_device.hpp"

#include <ar_drivers/ar_device_type.hpp>

#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace zelo_orbyx::models {

struct ArDevice {
    // The device's identity text, "DeviceId(<registry id>)"; records with equal ids are the same device.
    std::string id;
    // The model's text form and the product id in decimal: "Xreal (#1060)".
    std::string name;
    ar_drivers::ArDeviceType model { ar_drivers::ArDeviceType::Virtual };
    uint16_t vendor_id { 0 };
    uint16_t product_id { 0 };

    static ArDevice create(UsbDeviceInfo const&, ar_drivers::ArDeviceType model);

    friend bool operator==(ArDevice const&, ArDevice const&) = default;
};

// ArDevice { id: "DeviceId(4294968306)", name: "Xreal (#1060)", model: Xreal, vendor_id: 13101, product_id: 1060 }
std::string debug_string(ArDevice const&);

// A device from a glasses maker's vendor id whose product id no table knows: perhaps a model newer
// than the hub. It is offered to the user, never used unasked.
struct UnrecognisedDevice {
    UsbDeviceInfo usb;
    // The family of the vendor id's maker.
    ar_drivers::ArDeviceType maker { ar_drivers::ArDeviceType::Xreal };

    friend bool operator==(UnrecognisedDevice const&, UnrecognisedDevice const&) = default;
};

}

template<>
struct fmt::formatter<zelo_orbyx::models::ArDevice> : fmt::formatter<std::string_view> {
    auto format(zelo_orbyx::models::ArDevice const& device, format_context& context) const
    {
        return fmt::formatter<std::string_view>::format(zelo_orbyx::models::debug_string(device), context);
    }
};
