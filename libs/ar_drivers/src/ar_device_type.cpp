#include <ar_drivers/ar_device_type.hpp>

#include <algorithm>
#include <array>
#include <cstddef>

namespace ar_drivers {

namespace {

constexpr std::array<std::string_view, 6> names = { "Xreal", "Rokid", "Nreal", "Grawoow", "MadGaze", "Virtual" };

constexpr std::array<uint16_t, 4> xreal_products = { 0x0424, 0x0426, 0x0428, 0x0432 };
constexpr std::array<uint16_t, 4> xreal_one_products = { 0x0435, 0x0436, 0x0437, 0x0438 };

struct IdPair {
    uint16_t product_id;
    uint16_t vendor_id;
};

// Older glasses that are only recognised when both ids match.
constexpr std::array<IdPair, 2> nreal_devices = { {
    { 0x573C, 0x0486 },
    { 0x0680, 0x05A9 },
} };

bool contains(auto const& list, uint16_t product_id)
{
    return std::find(list.begin(), list.end(), product_id) != list.end();
}

}

std::string_view to_string(ArDeviceType type) { return names[static_cast<std::size_t>(type)]; }

zo::Result<ArDeviceType> xreal_product(uint16_t product_id)
{
    if (!contains(xreal_products, product_id))
        return zo::make_error("unsupported XREAL product");
    return ArDeviceType::Xreal;
}

zo::Result<ArDeviceType> xreal_one_product(uint16_t product_id)
{
    if (!contains(xreal_one_products, product_id))
        return zo::make_error("unsupported XREAL ONE product");
    return ArDeviceType::Xreal;
}

std::optional<ArDeviceType> is_supported_glasses(uint16_t product_id, uint16_t vendor_id)
{
    // The lookups' failure messages are dropped on purpose: an unsupported device is not an error.
    if (auto const model = xreal_product(product_id))
        return *model;
    if (auto const model = xreal_one_product(product_id))
        return *model;
    for (auto const& device : nreal_devices) {
        if (device.product_id == product_id && device.vendor_id == vendor_id)
            return ArDeviceType::Nreal;
    }
    return std::nullopt;
}

}
