// The display facts of the Linux back end against what a private X server reports.

#include <linux_displays/edid.hpp>
#include <linux_displays/edid_blob.hpp>
#include <tests/x11/x_server.hpp>
#include <platform/x11/x11_displays.hpp>
#include <platform/x11/x11_virtual_displays.hpp>

#include <runtime/manual_executor.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace zelo_orbyx::platform;
using namespace zelo_orbyx::platform::x11;

namespace {

// The pointer leads into `listed`, so it lives no longer than that vector. A temporary list will
// do for a plain null check within one expression, as the logical monitor test does after a
// removal.
DisplayFacts const* find_named(std::vector<DisplayFacts> const& listed, std::string_view name)
{
    auto found = std::find_if(listed.begin(), listed.end(), [&](auto const& facts) { return facts.screen && facts.screen->localized_name == name; });
    return found == listed.end() ? nullptr : &*found;
}

}

TEST(X11Displays, facts_follow_the_servers_monitors_in_points_with_names_and_ids_from_the_edid)
{
    zo::testing::XServer server;
    ASSERT_TRUE(server.plug(1920, 1280, 800));
    ASSERT_TRUE(server.set_edid("DUMMY1", zo::linux_displays::testing::edid_of({ "DEL", 0xa0c8, 7, "DELL U2720Q\n " })));
    // A logical monitor without an output, as a virtual display falls back to.
    ASSERT_TRUE(server.xrandr("--fb 4480x1080"));
    ASSERT_TRUE(server.xrandr("--setmonitor ZO-LOGICAL 1280/300x800/200+3200+0 none"));

    for (double const scale : { 1.0, 2.0 }) {
        zo::runtime::ManualExecutor ui;
        auto displays = X11Displays::create(ui, [scale] { return scale; });
        ASSERT_TRUE(displays.ok()) << displays.error().message;
        auto listed = (*displays)->active_displays();
        ASSERT_TRUE(listed.ok()) << listed.error().message;
        ASSERT_EQ(listed->size(), 3u);

        auto const* first = find_named(*listed, "DUMMY0");
        auto const* dell = find_named(*listed, "DELL U2720Q");
        auto const* logical = find_named(*listed, "ZO-LOGICAL");
        ASSERT_TRUE(first && dell && logical);
        EXPECT_TRUE(first->is_main);
        EXPECT_FALSE(dell->is_main);
        EXPECT_EQ(dell->origin_x, 1920 / scale);
        EXPECT_EQ(dell->points_wide, static_cast<uint32_t>(1280 / scale));
        EXPECT_EQ(dell->points_high, static_cast<uint32_t>(800 / scale));
        EXPECT_EQ(dell->screen->scale_factor, scale);
        EXPECT_NEAR(dell->refresh_rate, 60, 0.5);
        EXPECT_EQ(dell->model_number, 0xa0c8u);
        auto const edid = zo::linux_displays::parse_edid(zo::linux_displays::testing::edid_of({ "DEL", 0xa0c8, 7, "DELL U2720Q\n " }));
        EXPECT_EQ(dell->id, zo::linux_displays::display_id("DUMMY1", edid));
        EXPECT_EQ(dell->uuid, zo::linux_displays::display_uuid("DUMMY1", edid));
        EXPECT_NEAR(first->refresh_rate, 60, 0.5);
        EXPECT_EQ(first->model_number, 0u);
        EXPECT_EQ(logical->origin_x, 3200 / scale);
        EXPECT_EQ(logical->refresh_rate, 0.0f);

        // The point lookup works in points too.
        auto const at = (*displays)->displays_with_point(dell->origin_x + 1, 1);
        ASSERT_TRUE(at.ok());
        EXPECT_EQ(*at, std::vector<uint32_t> { dell->id });
    }
}

TEST(X11Displays, ids_stay_the_same_when_the_hub_starts_again_and_a_monitor_is_plugged_again)
{
    zo::testing::XServer server;
    ASSERT_TRUE(server.plug(1920, 1280, 800));
    zo::runtime::ManualExecutor ui;
    auto ids = [&] {
        auto displays = X11Displays::create(ui, [] { return 1.0; });
        auto const listed = (*displays)->active_displays();
        std::vector<uint32_t> list;
        for (auto const& facts : *listed)
            list.push_back(facts.id);
        std::sort(list.begin(), list.end());
        return list;
    };
    auto const before = ids();
    ASSERT_EQ(before.size(), 2u);
    ASSERT_TRUE(server.xrandr("--output DUMMY1 --off"));
    EXPECT_EQ(ids().size(), 1u);
    ASSERT_TRUE(server.xrandr("--output DUMMY1 --mode zo-test-1 --pos 1920x0"));
    EXPECT_EQ(ids(), before);
}

namespace {

// The worker's back end served on the test's thread.
struct VirtualWorker {
    std::shared_ptr<X11VirtualDisplays> backend;
    size_t changes { 0 };

    VirtualWorker()
    {
        // The callback holds `this`, so a VirtualWorker must stay where it was built: a copy would
        // go on counting in the first one.
        auto made = X11VirtualDisplays::create([this] { ++changes; });
        EXPECT_TRUE(made.ok()) << (made ? "" : made.error().message);
        if (made)
            backend = *made;
    }
    std::optional<uint32_t> create(uint32_t width, uint32_t height, bool hi_dpi = false, std::string name = "Coding Desk")
    {
        auto made = backend->create_display({ .width = width, .height = height, .ppi = 110, .hi_dpi = hi_dpi, .refresh_rate = 60, .name = name });
        // A refusal is a successful result without an id. Tests can therefore expect an empty
        // optional for it, while a real error still fails here.
        EXPECT_TRUE(made.ok());
        return made ? *made : std::nullopt;
    }
};

// Reads the server through a new X11Displays with a desktop scale of 1, so any other scale in the
// list was found on the display itself.
std::vector<DisplayFacts> list_displays()
{
    zo::runtime::ManualExecutor ui;
    auto displays = X11Displays::create(ui, [] { return 1.0; });
    EXPECT_TRUE(displays.ok());
    auto listed = (*displays)->active_displays();
    EXPECT_TRUE(listed.ok());
    return listed ? *listed : std::vector<DisplayFacts> {};
}

int screen_width(zo::testing::XServer const& server)
{
    ::Display* x = XOpenDisplay(server.display().c_str());
    int const width = DisplayWidth(x, DefaultScreen(x));
    XCloseDisplay(x);
    return width;
}

}

TEST(X11VirtualDisplays, a_free_output_becomes_the_display_named_and_scaled_as_asked_and_goes_back_when_removed)
{
    zo::testing::XServer server;
    VirtualWorker worker;
    auto const id = worker.create(3840, 2160, true, "Coding <Desk>");
    ASSERT_TRUE(id);
    auto listed = list_displays();
    ASSERT_EQ(listed.size(), 2u);
    auto const* made = find_named(listed, "Coding <Desk>");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->id, *id);
    EXPECT_EQ(made->screen->scale_factor, 2.0);
    EXPECT_EQ(made->points_wide, 1920u);
    EXPECT_EQ(made->points_high, 1080u);
    // Right of the 1920-pixel monitor, in points of its own scale.
    EXPECT_EQ(made->origin_x, 960);
    EXPECT_NEAR(made->refresh_rate, 60, 0.5);
    EXPECT_EQ(screen_width(server), 1920 + 3840);
    EXPECT_GE(worker.changes, 1u);

    worker.backend->remove_display(*id);
    EXPECT_EQ(list_displays().size(), 1u);
    EXPECT_EQ(screen_width(server), 1920);
}

TEST(X11VirtualDisplays, what_a_killed_hub_left_is_removed_when_the_next_one_starts)
{
    zo::testing::XServer server;
    {
        VirtualWorker crashed;
        ASSERT_TRUE(crashed.create(1280, 720));
        ASSERT_TRUE(crashed.create(1280, 720));
        // No remove_all: the process died with its displays still on the server.
    }
    ASSERT_EQ(list_displays().size(), 3u);
    VirtualWorker next;
    EXPECT_EQ(list_displays().size(), 1u);
    EXPECT_EQ(screen_width(server), 1920);
    EXPECT_EQ(next.changes, 1u);
}

TEST(X11VirtualDisplays, a_size_beyond_the_servers_maximum_is_refused_and_changes_nothing)
{
    zo::testing::XServer server;
    VirtualWorker worker;
    EXPECT_FALSE(worker.create(40000, 1080));
    EXPECT_FALSE(worker.create(0, 0));
    EXPECT_EQ(list_displays().size(), 1u);
    EXPECT_EQ(screen_width(server), 1920);
}

TEST(X11VirtualDisplays, without_a_free_output_the_display_is_a_logical_monitor)
{
    zo::testing::XServer server;
    VirtualWorker worker;
    // The dummy driver has fifteen free outputs.
    for (int i = 0; i < 15; ++i)
        ASSERT_TRUE(worker.create(320, 200, false, "Small " + std::to_string(i)));
    auto const logical = worker.create(1280, 800, false, "Logical Desk");
    ASSERT_TRUE(logical);
    auto const listed = list_displays();
    ASSERT_EQ(listed.size(), 17u);
    auto const* made = find_named(listed, "Logical Desk");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->id, *logical);
    EXPECT_EQ(made->origin_x, 1920 + 15 * 320);
    EXPECT_EQ(made->points_wide, 1280u);

    worker.backend->remove_display(*logical);
    EXPECT_FALSE(find_named(list_displays(), "Logical Desk"));
    worker.backend->remove_all();
    EXPECT_EQ(list_displays().size(), 1u);
    EXPECT_EQ(screen_width(server), 1920);
}
