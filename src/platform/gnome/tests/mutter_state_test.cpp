// What the GNOME back end makes of DisplayConfig's state, from replies written as Mutter sends them
// (GVariant text), for the layouts a headless Mutter cannot be put in: turned, flipped, scaled,
// mirrored, switched off.

#include <platform/gnome/mutter_state.hpp>

#include <fmt/format.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace zelo_orbyx::platform;
using namespace zelo_orbyx::platform::gnome;

namespace {

// The defaults describe one complete monitor, so a test overrides just the fields it is about. The
// default connector is the one Logical lists by default, which lets a plain Monitor and a plain
// Logical fit together.
struct Monitor {
    std::string connector { "DP-1" };
    std::string vendor { "DEL" };
    std::string product { "0x40f2" };
    std::string serial { "7ZX1" };
    int width { 2560 };
    int height { 1440 };
    double rate { 59.951 };
    // Empty for a monitor without the property.
    std::string display_name {};
};

// Two connectors in one Logical make a mirrored pair. A connector that matches no Monitor passed
// to state_of adds nothing to the text, so a test that renames a monitor has to rename it here
// too.
struct Logical {
    int x { 0 };
    int y { 0 };
    double scale { 1 };
    uint32_t transform { 0 };
    bool primary { true };
    std::vector<std::string> connectors { "DP-1" };
};

std::string identity_text(Monitor const& monitor)
{
    return fmt::format("('{}', '{}', '{}', '{}')", monitor.connector, monitor.vendor, monitor.product, monitor.serial);
}

std::string joined(std::vector<std::string> const& parts)
{
    std::string text;
    for (auto const& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

// A GetCurrentState reply: each monitor with a smaller mode that is not current before its current one.
MutterState state_of(std::vector<Monitor> const& monitors, std::vector<Logical> const& logical, LayoutMode layout = LayoutMode::Logical)
{
    std::vector<std::string> monitor_texts;
    for (auto const& monitor : monitors) {
        monitor_texts.push_back(fmt::format("({}, [('640x480@60.000', 640, 480, 60.0, 1.0, [1.0], @a{{sv}} {{}}), "
                                            "('{}x{}@{:.3f}', {}, {}, {:.3f}, 1.0, [1.0, 2.0], {{'is-current': <true>}})], {})",
            identity_text(monitor), monitor.width, monitor.height, monitor.rate, monitor.width, monitor.height, monitor.rate,
            monitor.display_name.empty() ? "@a{sv} {}" : fmt::format("{{'display-name': <'{}'>}}", monitor.display_name)));
    }
    std::vector<std::string> logical_texts;
    for (auto const& each : logical) {
        std::vector<std::string> shown;
        for (auto const& connector : each.connectors) {
            for (auto const& monitor : monitors) {
                if (monitor.connector == connector)
                    shown.push_back(identity_text(monitor));
            }
        }
        logical_texts.push_back(fmt::format("({}, {}, {:.3f}, uint32 {}, {}, @a(ssss) [{}], @a{{sv}} {{}})", each.x, each.y, each.scale,
            each.transform, each.primary ? "true" : "false", joined(shown)));
    }
    auto const text = fmt::format("(uint32 7, @a((ssss)a(siiddada{{sv}})a{{sv}}) [{}], @a(iiduba(ssss)a{{sv}}) [{}], {{'layout-mode': <uint32 {}>}})",
        joined(monitor_texts), joined(logical_texts), static_cast<uint32_t>(layout));
    GError* error = nullptr;
    GVariant* reply = g_variant_parse(nullptr, text.c_str(), nullptr, nullptr, &error);
    EXPECT_TRUE(reply) << (error ? error->message : "") << "\n" << text;
    if (!reply) {
        g_clear_error(&error);
        return {};
    }
    EXPECT_TRUE(g_variant_is_of_type(reply, G_VARIANT_TYPE(current_state_type))) << g_variant_get_type_string(reply);
    auto state = parse_current_state(reply);
    g_variant_unref(reply);
    return state;
}

TEST(MutterState, a_display_is_in_points_of_its_logical_monitor_turned_and_scaled)
{
    // Sizes are the mode divided by the scale, then swapped for odd transforms: 2560x1440 at 1.25
    // gives 2048x1152, and at scale 2 turned a quarter gives 720x1280. In the physical layout the
    // position is divided too, so x 2560 at scale 2 becomes 1280, while a logical x stays as
    // given. Transforms 4 and 5 report the same rotation as 0 and 1: the flip does not show in it.
    struct {
        char const* what;
        Logical logical;
        LayoutMode layout;
        double x;
        uint32_t wide, high;
        float rotation;
    } const cases[] = {
        { "as it is", { .x = 100, .y = 50 }, LayoutMode::Logical, 100, 2560, 1440, 0 },
        { "turned a quarter", { .transform = 1 }, LayoutMode::Logical, 0, 1440, 2560, 90 },
        { "upside down", { .transform = 2 }, LayoutMode::Logical, 0, 2560, 1440, 180 },
        { "turned three quarters", { .transform = 3 }, LayoutMode::Logical, 0, 1440, 2560, 270 },
        { "flipped", { .transform = 4 }, LayoutMode::Logical, 0, 2560, 1440, 0 },
        { "flipped and turned a quarter", { .transform = 5 }, LayoutMode::Logical, 0, 1440, 2560, 90 },
        { "scale 2, logical layout", { .x = 1280, .scale = 2 }, LayoutMode::Logical, 1280, 1280, 720, 0 },
        { "scale 2, physical layout", { .x = 2560, .scale = 2 }, LayoutMode::Physical, 1280, 1280, 720, 0 },
        { "scale 1.25", { .scale = 1.25 }, LayoutMode::Logical, 0, 2048, 1152, 0 },
        { "scale 2 and turned", { .scale = 2, .transform = 1 }, LayoutMode::Logical, 0, 720, 1280, 90 },
    };
    for (auto const& each : cases) {
        SCOPED_TRACE(each.what);
        auto const facts = facts_of(state_of({ Monitor {} }, { each.logical }, each.layout));
        // Stops the test before facts[0] is read from an empty list; the cases after it then do
        // not run either.
        ASSERT_EQ(facts.size(), 1u);
        EXPECT_EQ(facts[0].origin_x, each.x);
        EXPECT_EQ(facts[0].points_wide, each.wide);
        EXPECT_EQ(facts[0].points_high, each.high);
        EXPECT_EQ(facts[0].rotation, each.rotation);
        ASSERT_TRUE(facts[0].screen);
        EXPECT_EQ(facts[0].screen->scale_factor, each.logical.scale);
        // The current mode's rate, not the first mode's.
        EXPECT_NEAR(facts[0].refresh_rate, 59.951, 0.001);
    }
}

TEST(MutterState, one_display_per_logical_monitor_and_one_of_them_main)
{
    Monitor const left { .connector = "DP-1" };
    Monitor const right { .connector = "HDMI-1", .vendor = "SAM", .product = "0x0f7a", .serial = "H4ZR" };
    Monitor const mirror { .connector = "DP-2", .vendor = "GSM", .product = "0x5b09", .serial = "" };
    Monitor const off { .connector = "eDP-1", .vendor = "BOE", .product = "0x0867", .serial = "" };
    // Four monitors make two displays: DP-1 and DP-2 share the first logical monitor, HDMI-1 has
    // the second, and eDP-1 is in neither, so it is off.
    auto const state = state_of({ left, right, mirror, off },
        { { .x = 0, .primary = false, .connectors = { "DP-1", "DP-2" } }, { .x = 2560, .primary = true, .connectors = { "HDMI-1" } } });
    auto const facts = facts_of(state);
    ASSERT_EQ(facts.size(), 2u);
    EXPECT_FALSE(facts[0].is_main);
    EXPECT_TRUE(facts[1].is_main);
    // A mirrored pair goes by the identity of the first monitor listed, here DP-1.
    EXPECT_EQ(facts[0].id, display_id({ "DP-1", "DEL", "0x40f2", "7ZX1" }));
    EXPECT_EQ(facts[1].id, display_id({ "HDMI-1", "SAM", "0x0f7a", "H4ZR" }));
    EXPECT_EQ(listed_id(state, "HDMI-1"), facts[1].id);
    // A monitor that is switched off has no display, so asking for its id gives nothing rather
    // than an id that is not in the list.
    EXPECT_EQ(listed_id(state, "eDP-1"), std::nullopt);

    // Without a primary the first is the main one, as the desktop treats it.
    auto const none_primary = facts_of(state_of({ left, right }, { { .primary = false }, { .x = 2560, .primary = false, .connectors = { "HDMI-1" } } }));
    // The first Logical here keeps the default connector and x 0, so the list order decides which
    // display is main.
    ASSERT_EQ(none_primary.size(), 2u);
    EXPECT_TRUE(none_primary[0].is_main);
    EXPECT_FALSE(none_primary[1].is_main);
}

TEST(MutterState, names_come_from_display_name_then_vendor_and_product_then_connector)
{
    // The model is read from the product: "0x40f2" as hexadecimal, "23085" as decimal, and 0 where
    // it is not a number, as with "U2720Q" or a bare "0x". In the first case the backslash belongs
    // to the GVariant text and is gone from the parsed name.
    struct {
        Monitor monitor;
        char const* name;
        uint32_t model;
    } const cases[] = {
        { { .display_name = "Dell Inc. 27\\\"" }, "Dell Inc. 27\"", 0x40f2 },
        { { .product = "23085" }, "DEL 23085", 23085 },
        { { .product = "U2720Q" }, "DEL U2720Q", 0 },
        { { .vendor = "", .product = "", .serial = "" }, "DP-1", 0 },
        { { .product = "0x" }, "DEL 0x", 0 },
    };
    for (auto const& each : cases) {
        SCOPED_TRACE(each.name);
        auto const facts = facts_of(state_of({ each.monitor }, { Logical {} }));
        ASSERT_EQ(facts.size(), 1u);
        ASSERT_TRUE(facts[0].screen);
        EXPECT_EQ(facts[0].screen->localized_name, each.name);
        EXPECT_EQ(facts[0].model_number, each.model);
    }
}

TEST(MutterState, ids_tell_every_part_of_a_monitors_identity_apart)
{
    MonitorIdentity const base { "DP-1", "DEL", "0x40f2", "7ZX1" };
    MonitorIdentity const others[] = {
        { "DP-2", "DEL", "0x40f2", "7ZX1" },
        { "DP-1", "SAM", "0x40f2", "7ZX1" },
        { "DP-1", "DEL", "0x40f3", "7ZX1" },
        { "DP-1", "DEL", "0x40f2", "7ZX2" },
        // The parts are kept apart: moving a character from one to the next is another monitor.
        { "DP-1D", "EL", "0x40f2", "7ZX1" },
    };
    auto const id = display_id(base);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(display_id(MonitorIdentity(base)), id);
    for (auto const& other : others) {
        SCOPED_TRACE(other.connector + "/" + other.vendor + "/" + other.product + "/" + other.serial);
        EXPECT_NE(display_id(other), id);
    }
    // The UUID names the monitor, not where it is plugged.
    auto const here = facts_of(state_of({ Monitor {} }, { Logical {} }));
    auto const moved = facts_of(state_of({ Monitor { .connector = "HDMI-2" } }, { Logical { .connectors = { "HDMI-2" } } }));
    ASSERT_EQ(here.size(), 1u);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(here[0].uuid, moved[0].uuid);
    EXPECT_NE(here[0].id, moved[0].id);
}

// A screen cast's monitor is Mutter's for one run: the same connector and serial in another run is
// another program's monitor. The monitors Mutter was started with keep their ids across runs.
TEST(MutterState, only_a_screen_casts_monitor_has_an_id_of_its_run_of_mutter)
{
    struct {
        MonitorIdentity identity;
        bool same_in_another_run;
    } const cases[] = {
        { { "Meta-2", "MetaVendor", "Virtual remote monitor", "0x000001" }, false },
        { { "Meta-0", "MetaVendor", "MetaVirtualMonitor", "0x00" }, true },
        { { "DP-1", "DEL", "0x40f2", "7ZX1" }, true },
    };
    for (auto const& each : cases) {
        SCOPED_TRACE(each.identity.connector);
        EXPECT_EQ(display_id(each.identity, ":1.7"), display_id(each.identity, ":1.7"));
        EXPECT_EQ(display_id(each.identity, ":1.7") == display_id(each.identity, ":1.12"), each.same_in_another_run);
    }
}

}
