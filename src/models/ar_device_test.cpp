#include "models/ar_device.hpp"

#include <gtest/gtest.h>

using namespace zelo_orbyx::models;
using ar_drivers::ArDeviceType;

TEST(ArDevice, create_names_the_device_by_model_and_decimal_product_id)
{
    struct {
        UsbDeviceInfo usb;
        ArDeviceType model;
        std::string_view id;
        std::string_view name;
    } const cases[] = {
        { { .registry_id = 4294968306, .vendor_id = 0x3318, .product_id = 0x0424, .product_string = "Air" }, ArDeviceType::Xreal,
            "DeviceId(4294968306)", "Xreal (#1060)" },
        { { .registry_id = 0, .vendor_id = 0x3318, .product_id = 0x0428, .product_string = std::nullopt }, ArDeviceType::Xreal, "DeviceId(0)", "Xreal (#1064)" },
        { { .registry_id = 18446744073709551615u, .vendor_id = 0x0486, .product_id = 0x573C, .product_string = std::nullopt }, ArDeviceType::Nreal,
            "DeviceId(18446744073709551615)", "Nreal (#22332)" },
    };
    for (auto const& c : cases) {
        auto const device = ArDevice::create(c.usb, c.model);
        EXPECT_EQ(device.id, c.id);
        EXPECT_EQ(device.name, c.name);
        EXPECT_EQ(device.model, c.model);
        EXPECT_EQ(device.vendor_id, c.usb.vendor_id);
        EXPECT_EQ(device.product_id, c.usb.product_id);
    }
}

TEST(ArDevice, equality_and_debug_text_cover_all_five_fields)
{
    UsbDeviceInfo const usb { .registry_id = 77, .vendor_id = 13101, .product_id = 1060, .product_string = std::nullopt };
    auto const device = ArDevice::create(usb, ArDeviceType::Xreal);
    EXPECT_EQ(fmt::format("{}", device),
        R"x(ArDevice { id: "DeviceId(77)", name: "Xreal (#1060)", model: Xreal, vendor_id: 13101, product_id: 1060 })x");

    EXPECT_EQ(device, ArDevice::create(usb, ArDeviceType::Xreal));
    auto other = device;
    other.vendor_id = 0;
    EXPECT_NE(device, other);
    EXPECT_NE(device, ArDevice::create({ .registry_id = 78, .vendor_id = 13101, .product_id = 1060, .product_string = std::nullopt }, ArDeviceType::Xreal));
}
