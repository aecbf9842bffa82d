#pragma once

// Which glasses family a USB device is, from its product and vendor ids. Any thread.

#include <zo/result.hpp>

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace ar_drivers {

enum class ArDeviceType : uint8_t {
    Xreal,
    Rokid,
    Nreal,
    Grawoow,
    MadGaze,
    Virtual,
};

// The variant name: "Xreal", "Nreal", ...
std::string_view to_string(ArDeviceType);

// The model for a supported pair of ids, or nothing. Note the order: product id first.
std::optional<ArDeviceType> is_supported_glasses(uint16_t product_id, uint16_t vendor_id);

// The two XREAL families are known by product id alone, whatever the vendor id. These fail with
// "unsupported XREAL product" and "unsupported XREAL ONE product".
zo::Result<ArDeviceType> xreal_product(uint16_t product_id);
zo::Result<ArDeviceType> xreal_one_product(uint16_t product_id);

}

template<>
struct fmt::formatter<ar_drivers::ArDeviceType> : fmt::formatter<std::string_view> {
    auto format(ar_drivers::ArDeviceType value, format_context& context) const
    {
        return fmt::formatter<std::string_view>::format(ar_drivers::to_string(value), context);
    }
};
