#include <linux_displays/edid.hpp>
#include <linux_displays/edid_blob.hpp>

#include <gtest/gtest.h>

#include <regex>
#include <vector>

using namespace zo::linux_displays;
using zo::linux_displays::testing::edid_of;

TEST(Edid, names_and_model_numbers_come_from_the_blob_and_a_broken_one_falls_back_to_the_connector)
{
    auto broken_checksum = edid_of({ "DEL", 0xa0c8, 7, "DELL U2720Q\n " });
    broken_checksum[127] ^= 0x01;
    auto truncated = edid_of({ "DEL", 0xa0c8, 7, "DELL U2720Q\n " });
    truncated.resize(100);
    auto bad_header = edid_of({ "DEL", 0xa0c8, 7, "DELL U2720Q\n " });
    bad_header[0] = 0x01;

    struct {
        char const* label;
        std::vector<uint8_t> blob;
        bool parses;
        char const* maker;
        uint16_t model;
        std::string name;
    } const cases[] = {
        { "named monitor", edid_of({ "DEL", 0xa0c8, 7, "DELL U2720Q\n " }), true, "DEL", 0xa0c8, "DELL U2720Q" },
        { "name fills all 13 bytes", edid_of({ "SAM", 0x0f7a, 0, "Odyssey G9 49" }), true, "SAM", 0x0f7a, "Odyssey G9 49" },
        { "no name descriptor", edid_of({ "SAM", 0x0f7a, 0, nullptr }), true, "SAM", 0x0f7a, "SAM 0F7A" },
        { "control bytes in the name", edid_of({ "ZEL", 0x0424, 1, "Glass\x01\x7f" "es\n  " }), true, "ZEL", 0x0424, "Glasses" },
        { "bad checksum", broken_checksum, false, "", 0, "DP-1" },
        { "truncated", truncated, false, "", 0, "DP-1" },
        { "no header", bad_header, false, "", 0, "DP-1" },
        { "empty", {}, false, "", 0, "DP-1" },
    };
    for (auto const& c : cases) {
        auto const edid = parse_edid(c.blob);
        ASSERT_EQ(edid.has_value(), c.parses) << c.label;
        if (edid) {
            EXPECT_EQ(edid->manufacturer, c.maker) << c.label;
            EXPECT_EQ(edid->product_code, c.model) << c.label;
        }
        EXPECT_EQ(friendly_name(edid, "DP-1"), c.name) << c.label;
    }
}

TEST(Edid, ids_are_stable_per_monitor_and_connector_never_zero_and_uuids_follow_the_monitor)
{
    auto const desk = parse_edid(edid_of({ "DEL", 0xa0c8, 7, "DELL U2720Q\n " }));
    auto const twin = parse_edid(edid_of({ "DEL", 0xa0c8, 8, "DELL U2720Q\n " }));
    ASSERT_TRUE(desk && twin);

    EXPECT_EQ(display_id("DP-1", desk), display_id("DP-1", desk));
    EXPECT_NE(display_id("DP-1", desk), display_id("DP-2", desk));
    EXPECT_NE(display_id("DP-1", desk), display_id("DP-1", twin));
    EXPECT_NE(display_id("DP-1", std::nullopt), 0u);
    EXPECT_NE(display_id("", std::nullopt), 0u);

    std::regex const uuid_form("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    EXPECT_TRUE(std::regex_match(display_uuid("DP-1", desk), uuid_form)) << display_uuid("DP-1", desk);
    // The same monitor on another connector is the same monitor.
    EXPECT_EQ(display_uuid("DP-1", desk), display_uuid("HDMI-1", desk));
    EXPECT_NE(display_uuid("DP-1", desk), display_uuid("DP-1", twin));
    EXPECT_NE(display_uuid("DP-1", std::nullopt), display_uuid("DP-2", std::nullopt));
}
