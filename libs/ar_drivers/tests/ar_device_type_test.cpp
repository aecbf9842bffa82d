#include <ar_drivers/ar_device_type.hpp>

#include <gtest/gtest.h>

using namespace ar_drivers;

TEST(IsSupportedGlasses, table_of_product_and_vendor_ids)
{
    struct {
        uint16_t product_id;
        uint16_t vendor_id;
        std::optional<ArDeviceType> model;
    } const cases[] = {
        { 0x0424, 0x0000, ArDeviceType::Xreal },
        { 0x0424, 0x3318, ArDeviceType::Xreal },
        { 0x0426, 0xFFFF, ArDeviceType::Xreal },
        { 0x0428, 0x3318, ArDeviceType::Xreal },
        { 0x0432, 0x3318, ArDeviceType::Xreal },
        { 0x0435, 0x0001, ArDeviceType::Xreal },
        { 0x0436, 0x3318, ArDeviceType::Xreal },
        { 0x0437, 0x3318, ArDeviceType::Xreal },
        { 0x0438, 0x3318, ArDeviceType::Xreal },
        { 0x573C, 0x0486, ArDeviceType::Nreal },
        { 0x0680, 0x05A9, ArDeviceType::Nreal },
        // Neighbours of the XREAL ids and the gaps between the families.
        { 0x0423, 0x3318, std::nullopt },
        { 0x0425, 0x3318, std::nullopt },
        { 0x0433, 0x3318, std::nullopt },
        { 0x0434, 0x3318, std::nullopt },
        { 0x0439, 0x3318, std::nullopt },
        // The Nreal rows need both ids, and the ids in the right order.
        { 0x573C, 0x05A9, std::nullopt },
        { 0x0680, 0x0486, std::nullopt },
        { 0x0486, 0x573C, std::nullopt },
        { 0x05A9, 0x0680, std::nullopt },
        { 0x3318, 0x0424, std::nullopt },
        { 0x0000, 0x0000, std::nullopt },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(is_supported_glasses(c.product_id, c.vendor_id), c.model)
            << std::hex << c.product_id << " / " << c.vendor_id;
    }
}

TEST(IsSupportedGlasses, family_lookups_fail_with_their_own_messages)
{
    EXPECT_TRUE(xreal_product(0x0432).ok());
    EXPECT_FALSE(xreal_product(0x0435).ok());
    EXPECT_EQ(xreal_product(0x0435).error().message, "unsupported XREAL product");
    EXPECT_TRUE(xreal_one_product(0x0435).ok());
    EXPECT_EQ(xreal_one_product(0x0432).error().message, "unsupported XREAL ONE product");
}

TEST(ArDeviceType, text_form_is_the_variant_name)
{
    EXPECT_EQ(to_string(ArDeviceType::Xreal), "Xreal");
    EXPECT_EQ(to_string(ArDeviceType::Rokid), "Rokid");
    EXPECT_EQ(to_string(ArDeviceType::Nreal), "Nreal");
    EXPECT_EQ(to_string(ArDeviceType::Grawoow), "Grawoow");
    EXPECT_EQ(to_string(ArDeviceType::MadGaze), "MadGaze");
    EXPECT_EQ(fmt::format("{}", ArDeviceType::Virtual), "Virtual");
}
