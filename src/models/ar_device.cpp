#include "models/ar_device.hpp"

#include <common_zox/rendering_window.hpp>

namespace zelo_orbyx::models {

std::string device_id_text(uint64_t registry_id) { return fmt::format("DeviceId({})", registry_id); }

ArDevice ArDevice::create(UsbDeviceInfo const& device, ar_drivers::ArDeviceType model)
{
    return ArDevice {
        .id = device.id_text(),
        .name = fmt::format("{} (#{})", model, device.product_id),
        .model = model,
        .vendor_id = device.vendor_id,
        .product_id = device.product_id,
    };
}

std::string debug_string(ArDevice const& device)
{
    return fmt::format("ArDevice {{ id: {}, name: {}, model: {}, vendor_id: {}, product_id: {} }}",
        common_zox::debug_quoted(device.id), common_zox::debug_quoted(device.name), device.model, device.vendor_id,
        device.product_id);
}

}
