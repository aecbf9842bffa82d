// The monitors the renderer reads from Mutter's DisplayConfig carry the ids the hub gives them and
// their places in the compositor's logical space, which the Wayland window system matches.

#include <gnome/mutter.hpp>

#include <linux_displays/mutter_ids.hpp>

#include <gtest/gtest.h>

namespace zo::renderer::gnome {
namespace {

GVariant* state_of(char const* text)
{
    GError* error = nullptr;
    GVariant* value = g_variant_parse(G_VARIANT_TYPE("(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})"), text, nullptr, nullptr, &error);
    EXPECT_NE(value, nullptr) << (error ? error->message : "");
    if (error)
        g_error_free(error);
    return value;
}

TEST(MutterMonitors, each_logical_monitor_is_listed_in_logical_pixels_with_the_hubs_id)
{
    // A 4K monitor at scale 2 turned sideways right of a 1080p one; a third monitor that is off;
    // positions in the monitors' own pixels (the physical layout mode).
    GVariant* state = state_of(R"((uint32 7,
        [(("DP-1", "DEL", "0xa0c1", "ABC"), [("3840x2160@60", 3840, 2160, 60.0, 2.0, [1.0, 2.0], {"is-current": <true>})], @a{sv} {}),
         (("HDMI-1", "SAM", "0x0f7a", "1"), [("1920x1080@60", 1920, 1080, 60.0, 1.0, [1.0], {"is-current": <true>})], @a{sv} {}),
         (("DP-2", "LG", "x", ""), [("1920x1080@60", 1920, 1080, 60.0, 1.0, [1.0], @a{sv} {})], @a{sv} {})],
        [(0, 0, 1.0, uint32 0, true, [("HDMI-1", "SAM", "0x0f7a", "1")], @a{sv} {}),
         (1920, 0, 2.0, uint32 1, false, [("DP-1", "DEL", "0xa0c1", "ABC")], @a{sv} {})],
        {"layout-mode": <uint32 2>}))");
    ASSERT_NE(state, nullptr);
    auto const monitors = mutter_monitors(state, ":1.5");
    g_variant_unref(state);
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ(monitors[0].connector, "HDMI-1");
    EXPECT_EQ(monitors[0].id, zo::linux_displays::mutter_display_id("HDMI-1", "SAM", "0x0f7a", "1", ""));
    EXPECT_EQ(monitors[0].rect, (Rect { 0, 0, 1920, 1080 }));
    EXPECT_EQ(monitors[1].connector, "DP-1");
    EXPECT_EQ(monitors[1].id, zo::linux_displays::mutter_display_id("DP-1", "DEL", "0xa0c1", "ABC", ""));
    EXPECT_EQ(monitors[1].rect, (Rect { 960, 0, 1080, 1920 }));
}

TEST(MutterMonitors, a_screen_cast_monitor_is_known_by_its_run_of_mutter)
{
    GVariant* state = state_of(R"((uint32 1,
        [(("Meta-0", "MetaVendor", "Virtual remote monitor", "0x00"), [("1280x720@60", 1280, 720, 60.0, 1.0, [1.0], {"is-current": <true>})], @a{sv} {})],
        [(0, 0, 1.0, uint32 0, true, [("Meta-0", "MetaVendor", "Virtual remote monitor", "0x00")], @a{sv} {})],
        @a{sv} {}))");
    ASSERT_NE(state, nullptr);
    auto const first = mutter_monitors(state, ":1.5");
    auto const second = mutter_monitors(state, ":1.9");
    g_variant_unref(state);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].id, zo::linux_displays::mutter_display_id("Meta-0", "MetaVendor", "Virtual remote monitor", "0x00", ":1.5"));
    EXPECT_NE(first[0].id, second[0].id);
}

}
}
