// The layout in the real hub: what a card chose and the virtual desktops added come back after a
// restart, a display that went and came back, and glasses plugged in again; the remove button and
// "Reset layout" forget.

#include "tests/hub_fixture.hpp"

#include <displays/layout.hpp>
#include <common_zox/json.hpp>
#include <storage/settings_store.hpp>

#include <gtest/gtest.h>

#include <algorithm>

using namespace zelo_orbyx;
using namespace zelo_orbyx::pages::testing;
using common_zox::RenderingWindow;
using zo::log::Level;

namespace {

// A layout.json as an earlier run wrote it.
using LayoutText = std::optional<std::string>;

// The glasses plugged in with their display beside the panel, their desktop chosen before.
HubOptions glasses_world(LayoutText layout = std::nullopt, std::function<void(SimMachine&)> more = {})
{
    HubOptions options;
    options.world = [more](SimMachine& machine) {
        ASSERT_TRUE(machine.add_display(glasses_display()));
        ASSERT_TRUE(machine.plug_usb(xreal_glasses()));
        machine.set_virtual_display_delay(std::chrono::seconds(0));
        if (more)
            more(machine);
    };
    options.settings = [layout](zo::storage::SettingsStore const& store) {
        RenderingWindow chosen;
        chosen.id = 2;
        chosen.friendly_name = "XREAL Air";
        ASSERT_TRUE(store.save("selected_monitor", std::optional(chosen)));
        if (layout) {
            ASSERT_TRUE(store.write_file(displays::layout_file_name, *layout));
        }
    };
    return options;
}

std::string const desk_layout = R"({"virtual_desktops": [{"name": "Desk", "width": 2560, "height": 1440, "refresh_rate": 60, "ppi": 110,
    "hi_dpi": false, "enabled": false, "capture_resolution": "Captured", "capture_fps": "F90"}]})";

size_t received_with(HubFixture& hub, std::string_view fragment)
{
    auto const lines = hub.renderer_received();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](std::string const& line) { return line.find(fragment) != std::string::npos; }));
}

std::string saved_layout(HubFixture& hub)
{
    EXPECT_TRUE(hub.settle_saves());
    auto const text = hub.store().read_file(displays::layout_file_name);
    return text && *text ? **text : std::string();
}

// The renderer's other displays in its launch record `n` (counted from 0).
std::vector<RenderingWindow> launched_with(HubFixture& hub, size_t n)
{
    auto const launches = hub.renderer_launches();
    if (launches.size() <= n)
        return {};
    auto const arguments = common_zox::cli_args_from_json(launches[n]);
    EXPECT_TRUE(arguments.ok()) << launches[n];
    return arguments ? arguments->initial_rendering_monitors : std::vector<RenderingWindow> {};
}

std::optional<RenderingWindow> with_id(std::vector<RenderingWindow> const& windows, uint32_t id)
{
    for (auto const& window : windows) {
        if (window.id == id)
            return window;
    }
    return std::nullopt;
}

// Whether a card's switch shows its desktop in the AR space.
bool switched_on(zo::ui::testing::NodeRef const& toggle)
{
    auto const* checked = toggle ? toggle->attribute("aria-checked") : nullptr;
    return checked && *checked == zo::ui::AttributeValue(true);
}

platform::DisplayFacts side_monitor()
{
    auto side = glasses_display(3);
    side.origin_x = 3432;
    side.screen->localized_name = "Side Monitor";
    return side;
}

}

TEST(LayoutInHub, a_card_changed_comes_back_after_a_restart_on_the_card_and_in_the_launch_record)
{
    std::string written;
    {
        HubFixture hub(glasses_world());
        ASSERT_TRUE(hub.wait_for_text("Desktops"));
        ASSERT_TRUE(hub.ui().click(hub.ui().find_by_role("switch")));
        ASSERT_TRUE(hub.click("1080p"));
        ASSERT_TRUE(hub.click("Captured"));
        ASSERT_TRUE(hub.wait_for([&] { return received_with(hub, R"("capture_resolution":"Captured")") == 1; }));
        written = saved_layout(hub);
        auto const layout = displays::layout_from_json(written);
        ASSERT_TRUE(layout.ok()) << written;
        ASSERT_EQ(layout->displays.size(), 1u) << written;
        EXPECT_EQ(layout->displays.at(1), (displays::DesktopChoices { .enabled = false, .capture_resolution = common_zox::Resolution::Captured }));
    }

    HubFixture hub(glasses_world(written));
    ASSERT_TRUE(hub.wait_for_text("Desktops"));
    ASSERT_TRUE(hub.wait_for([&] { return hub.renderer_launches().size() == 1; }));
    auto const panel = with_id(launched_with(hub, 0), 1);
    ASSERT_TRUE(panel) << hub.renderer_launches()[0];
    EXPECT_FALSE(panel->properties.enabled);
    EXPECT_EQ(panel->properties.capture_resolution, common_zox::Resolution::Captured);
    // The card shows them as it was left.
    EXPECT_FALSE(switched_on(hub.ui().find_by_role("switch")));
    EXPECT_TRUE(hub.ui().has_text("Captured"));
    EXPECT_FALSE(hub.ui().has_text("1080p"));
}

TEST(LayoutInHub, a_display_gone_and_back_and_glasses_plugged_in_again_keep_the_cards_choices)
{
    HubFixture hub(glasses_world(std::nullopt, [](SimMachine& machine) { ASSERT_TRUE(machine.add_display(side_monitor())); }));
    ASSERT_TRUE(hub.wait_for_text("Side Monitor"));
    ASSERT_TRUE(hub.ui().click(hub.ui().find_all_by_role("switch").back()));
    ASSERT_TRUE(hub.wait_for([&] { return received_with(hub, R"({"Deactivate":{"id":3,)") == 1; }));

    ASSERT_TRUE(hub.machine().remove_display(3));
    ASSERT_TRUE(hub.wait_for([&] { return !hub.ui().has_text("Side Monitor"); }));
    ASSERT_TRUE(hub.machine().add_display(side_monitor()));
    ASSERT_TRUE(hub.wait_for_text("Side Monitor"));
    EXPECT_FALSE(switched_on(hub.ui().find_all_by_role("switch").back()));
    // The renderer is told as if the user had switched it off again.
    ASSERT_TRUE(hub.wait_for([&] { return received_with(hub, R"({"Deactivate":{"id":3,)") == 2; }));

    // The glasses unplugged with the monitor (both on one dock), then plugged in again: the
    // renderer starts with the card's choice.
    ASSERT_TRUE(hub.machine().unplug_usb(xreal_glasses().registry_id));
    ASSERT_TRUE(hub.machine().remove_display(3));
    ASSERT_TRUE(hub.wait_for_text("Waiting for smart glasses to connect..."));
    ASSERT_TRUE(hub.wait_for([&] { return hub.logged_starting_with("Process terminated via shutdown signal") == 1; }));
    ASSERT_TRUE(hub.machine().add_display(side_monitor()));
    ASSERT_TRUE(hub.machine().plug_usb(xreal_glasses()));
    ASSERT_TRUE(hub.wait_for([&] { return hub.renderer_launches().size() == 2; }));
    auto const side = with_id(launched_with(hub, 1), 3);
    ASSERT_TRUE(side) << hub.renderer_launches()[1];
    EXPECT_FALSE(side->properties.enabled);
}

TEST(LayoutInHub, remembered_virtual_desktops_are_made_again_at_start_before_the_renderer_and_the_remove_button_forgets_them)
{
    HubFixture hub(glasses_world(desk_layout));
    ASSERT_TRUE(hub.first_in_process()) << "run this case in a process of its own (ctest does)";
    ASSERT_TRUE(hub.advance_until([&] { return hub.renderer_launches().size() == 1; }));
    ASSERT_EQ(hub.machine().virtual_displays().size(), 1u);
    auto const made = hub.machine().virtual_displays()[0].facts;
    EXPECT_EQ(made.points_wide, 2560u);
    EXPECT_EQ(made.screen->localized_name, "Desk");
    EXPECT_EQ(hub.logged_starting_with("Making the remembered virtual desktop again: VirtualDisplayConfig { width: 2560, height: 1440,"), 1u);

    // In the launch record as a virtual desktop with its card's choices.
    auto const desk = with_id(launched_with(hub, 0), made.id);
    ASSERT_TRUE(desk) << hub.renderer_launches()[0];
    EXPECT_TRUE(desk->properties.is_virtual);
    EXPECT_FALSE(desk->properties.enabled);
    EXPECT_EQ(desk->properties.capture_fps, common_zox::Fps::F90);

    // Its card is a virtual desktop's, and removing it forgets it.
    ASSERT_TRUE(hub.wait_for_text("Desk"));
    auto const remove = hub.ui().find_by_class("text-red-400");
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->attribute_text("aria-label"), "Remove Desk");
    ASSERT_TRUE(hub.ui().click(remove));
    hub.ui().run_until_idle();
    auto const layout = displays::layout_from_json(saved_layout(hub));
    ASSERT_TRUE(layout.ok());
    EXPECT_TRUE(layout->virtual_desktops.empty());
}

TEST(LayoutInHub, remembered_virtual_desktops_are_made_again_when_the_glasses_connect_and_only_once)
{
    auto options = glasses_world(desk_layout);
    options.world = [](SimMachine& machine) { machine.set_virtual_display_delay(std::chrono::seconds(0)); };
    HubFixture hub(options);
    ASSERT_TRUE(hub.first_in_process()) << "run this case in a process of its own (ctest does)";
    ASSERT_TRUE(hub.wait_for_text("Waiting for smart glasses to connect..."));
    EXPECT_TRUE(hub.machine().virtual_displays().empty());

    ASSERT_TRUE(hub.machine().add_display(glasses_display()));
    ASSERT_TRUE(hub.machine().plug_usb(xreal_glasses()));
    ASSERT_TRUE(hub.advance_until([&] { return hub.renderer_launches().size() == 1; }));
    ASSERT_EQ(hub.machine().virtual_displays().size(), 1u);
    auto const id = hub.machine().virtual_displays()[0].facts.id;
    ASSERT_TRUE(with_id(launched_with(hub, 0), id));

    // Plugged in again once the renderer has gone: the desktop is still there and is not made a
    // second time.
    ASSERT_TRUE(hub.machine().unplug_usb(xreal_glasses().registry_id));
    ASSERT_TRUE(hub.wait_for_text("Waiting for smart glasses to connect..."));
    ASSERT_TRUE(hub.wait_for([&] { return hub.logged_starting_with("Process terminated via shutdown signal") == 1; }));
    ASSERT_TRUE(hub.machine().plug_usb(xreal_glasses()));
    ASSERT_TRUE(hub.advance_until([&] { return hub.renderer_launches().size() == 2; }));
    EXPECT_EQ(hub.machine().virtual_displays().size(), 1u);
    auto const again = with_id(launched_with(hub, 1), id);
    ASSERT_TRUE(again) << hub.renderer_launches()[1];
    EXPECT_TRUE(again->properties.is_virtual);
    EXPECT_EQ(hub.logged_starting_with("Making the remembered virtual desktop again: "), 1u);
}

// The desktop chosen while the remembered desktops were still on their way once launched the
// renderer at once: its record had neither desktop, and no Activate followed when they arrived.
TEST(LayoutInHub, a_desktop_chosen_while_remembered_desktops_are_made_starts_the_renderer_with_all_of_them)
{
    std::string const two_desks = R"({"virtual_desktops": [
        {"name": "Left", "width": 1280, "height": 720, "refresh_rate": 60, "ppi": 110, "hi_dpi": false,
         "enabled": true, "capture_resolution": "R720p", "capture_fps": "F30"},
        {"name": "Right", "width": 2560, "height": 1440, "refresh_rate": 60, "ppi": 110, "hi_dpi": false,
         "enabled": true, "capture_resolution": "R1440p", "capture_fps": "F60"}]})";
    auto options = glasses_world(two_desks, [](SimMachine& machine) { machine.set_virtual_display_delay(std::chrono::milliseconds(200)); });
    auto const write_layout = options.settings;
    options.settings = [write_layout](zo::storage::SettingsStore const& store) {
        write_layout(store);
        ASSERT_TRUE(store.save("selected_monitor", std::optional<RenderingWindow>()));
    };
    HubFixture hub(options);
    ASSERT_TRUE(hub.first_in_process()) << "run this case in a process of its own (ctest does)";
    ASSERT_TRUE(hub.wait_for_text("Select: XREAL Air (1920x1080)"));
    EXPECT_TRUE(hub.ui().has_text("Making remembered virtual desktops: 2 left"));
    ASSERT_TRUE(hub.click("Select: XREAL Air (1920x1080)"));
    EXPECT_TRUE(hub.renderer_launches().empty());

    ASSERT_TRUE(hub.advance_until([&] { return hub.renderer_launches().size() == 1; }));
    ASSERT_EQ(hub.machine().virtual_displays().size(), 2u);
    auto const launched = launched_with(hub, 0);
    struct {
        size_t made;
        common_zox::Resolution resolution;
        common_zox::Fps fps;
    } const expected[] = { { 0, common_zox::Resolution::R720p, common_zox::Fps::F30 }, { 1, common_zox::Resolution::R1440p, common_zox::Fps::F60 } };
    for (auto const& desk : expected) {
        auto const record = with_id(launched, hub.machine().virtual_displays()[desk.made].facts.id);
        ASSERT_TRUE(record) << hub.renderer_launches()[0];
        EXPECT_TRUE(record->properties.is_virtual);
        EXPECT_TRUE(record->properties.enabled);
        EXPECT_EQ(record->properties.capture_resolution, desk.resolution);
        EXPECT_EQ(record->properties.capture_fps, desk.fps);
    }
    EXPECT_FALSE(hub.ui().has_text("Making remembered virtual desktops"));
}

// The start that waits for the desktops belongs to the page: a page mounted again while they are
// made (glasses plugged in again) must still start the renderer when they are there.
TEST(LayoutInHub, glasses_plugged_in_again_while_remembered_desktops_are_made_still_start_the_renderer_with_them)
{
    HubFixture hub(glasses_world(desk_layout, [](SimMachine& machine) { machine.set_virtual_display_delay(std::chrono::seconds(1)); }));
    ASSERT_TRUE(hub.first_in_process()) << "run this case in a process of its own (ctest does)";
    ASSERT_TRUE(hub.wait_for_text("Making remembered virtual desktops: 1 left"));
    ASSERT_TRUE(hub.machine().unplug_usb(xreal_glasses().registry_id));
    ASSERT_TRUE(hub.wait_for_text("Waiting for smart glasses to connect..."));
    ASSERT_TRUE(hub.machine().plug_usb(xreal_glasses()));
    ASSERT_TRUE(hub.wait_for_text("Making remembered virtual desktops: 1 left"));
    EXPECT_TRUE(hub.renderer_launches().empty());

    ASSERT_TRUE(hub.advance_until([&] { return hub.renderer_launches().size() == 1; }));
    ASSERT_EQ(hub.machine().virtual_displays().size(), 1u);
    auto const desk = with_id(launched_with(hub, 0), hub.machine().virtual_displays()[0].facts.id);
    ASSERT_TRUE(desk) << hub.renderer_launches()[0];
    EXPECT_TRUE(desk->properties.is_virtual);
    EXPECT_EQ(hub.logged_starting_with("Making the remembered virtual desktop again: "), 1u);
}

TEST(LayoutInHub, a_session_without_virtual_displays_says_so_starts_the_renderer_and_keeps_the_desktops_remembered)
{
    auto options = glasses_world(desk_layout);
    options.virtual_displays_unavailable = "Virtual desktops are not available in a Wayland session yet";
    HubFixture hub(options);
    ASSERT_TRUE(hub.wait_for([&] { return hub.renderer_launches().size() == 1; }));
    EXPECT_TRUE(hub.log().contains(
        Level::Error, "The remembered virtual desktop \"Desk\" cannot be made again: Virtual desktops are not available in a Wayland session yet"));
    EXPECT_TRUE(hub.machine().virtual_displays().empty());
    ASSERT_TRUE(hub.settle_saves());
    auto const text = hub.store().read_file(displays::layout_file_name);
    ASSERT_TRUE(text && *text);
    EXPECT_EQ(**text, desk_layout);
}

TEST(LayoutInHub, reset_layout_asks_first_then_forgets_every_choice_and_the_cards_and_the_renderer_follow)
{
    std::string const layout
        = R"({"displays": [{"id": 1, "enabled": false, "capture_resolution": "Captured", "capture_fps": "F90"}], "virtual_desktops": []})";
    HubFixture hub(glasses_world(layout));
    ASSERT_TRUE(hub.wait_for_text("Desktops"));
    EXPECT_FALSE(switched_on(hub.ui().find_by_role("switch")));

    ASSERT_TRUE(hub.click("Reset layout"));
    ASSERT_EQ(hub.machine().dialogs_shown().size(), 1u);
    EXPECT_EQ(hub.machine().dialogs_shown()[0].title, "Reset layout");
    EXPECT_EQ(hub.machine().dialogs_shown()[0].buttons, (std::vector<std::string> { "Cancel", "Reset" }));
    ASSERT_TRUE(hub.machine().answer_dialog(std::string("Cancel")));
    hub.ui().run_until_idle();
    EXPECT_FALSE(switched_on(hub.ui().find_by_role("switch")));
    EXPECT_EQ(saved_layout(hub), layout);

    ASSERT_TRUE(hub.click("Reset layout"));
    ASSERT_TRUE(hub.machine().answer_dialog(std::string("Reset")));
    ASSERT_TRUE(hub.wait_for([&] { return received_with(hub, R"({"Activate":{"id":1,)") == 1; }));
    EXPECT_EQ(received_with(hub, R"("capture_resolution":"R1080p","capture_fps":"F60")"), 1u);
    EXPECT_TRUE(switched_on(hub.ui().find_by_role("switch")));
    EXPECT_TRUE(hub.ui().has_text("1080p"));
    EXPECT_FALSE(hub.ui().has_text("Captured"));
    auto const forgotten = displays::layout_from_json(saved_layout(hub));
    ASSERT_TRUE(forgotten.ok());
    EXPECT_EQ(*forgotten, displays::Layout {});
}
