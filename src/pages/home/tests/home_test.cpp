// The home page in the real hub: the device list from the USB watcher, the link events from the
// renderer, and the pointer requests from the middle button and Control+E.

#include "pages/home/home.hpp"
#include "tests/hub_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zelo_orbyx;
using namespace zelo_orbyx::pages::testing;
using zo::log::Level;

namespace {

// A hub on the home page with a desktop chosen in an earlier run.
HubOptions with_chosen_desktop(std::function<void(SimMachine&)> world = {})
{
    // The display and the saved choice are there but no glasses, so each case decides when they
    // are plugged in. Extra setup runs after the display has been added.
    return {
        .world = [world](SimMachine& machine) {
            ASSERT_TRUE(machine.add_display(glasses_display()));
            if (world)
                world(machine);
        },
        .settings = [](zo::storage::SettingsStore const& store) {
            // Id 2 is the glasses' display added above, so the renderer can start as soon as
            // glasses are selected.
            common_zox::RenderingWindow chosen;
            chosen.id = 2;
            chosen.name = "Display 2";
            chosen.friendly_name = "XREAL Air";
            ASSERT_TRUE(store.save("selected_monitor", std::optional(chosen)));
        },
    };
}

// Compares whole lines, not parts of them, so the searched text must include the quotes that the
// renderer prints around a message.
size_t count_of(std::vector<std::string> const& lines, std::string_view line) { return static_cast<size_t>(std::count(lines.begin(), lines.end(), line)); }

}

TEST(Home, without_glasses_refresh_pops_a_toast_and_changes_nothing)
{
    // No options at all: no glasses, and no desktop chosen earlier.
    HubFixture hub;
    hub.ui().run_until_idle();
    EXPECT_TRUE(hub.ui().has_text("Waiting for smart glasses to connect..."));
    EXPECT_TRUE(hub.ui().has_text("Try Without Glasses"));
    EXPECT_TRUE(hub.log().contains(Level::Info, "App Initialized"));
    ASSERT_TRUE(hub.click("Refresh"));
    EXPECT_TRUE(hub.ui().has_text("No Glasses Connected"));
    EXPECT_TRUE(hub.ui().has_text("Waiting for smart glasses to connect..."));
}

TEST(Home, after_the_usb_watch_ended_refresh_finds_the_glasses_plugged_in_since)
{
    HubFixture hub(with_chosen_desktop());
    hub.ui().run_until_idle();
    // The watch ends before the glasses are plugged in, and the wait below makes sure the hub has
    // noticed. Otherwise the old watch could still report them, and Refresh would have nothing to
    // find.
    hub.machine().end_usb_watches();
    ASSERT_TRUE(hub.wait_for([&] { return hub.log().contains(Level::Info, "USB hotplug watcher stream ended."); }));
    ASSERT_TRUE(hub.machine().plug_usb(xreal_glasses()));
    hub.ui().run_until_idle();
    // The glasses are plugged in but the page does not know yet, which shows that the later
    // connection comes from Refresh.
    EXPECT_TRUE(hub.ui().has_text("Waiting for smart glasses to connect..."));

    ASSERT_TRUE(hub.click("Refresh"));
    ASSERT_TRUE(hub.wait_for_text("Xreal (#1060) Connected"));
    EXPECT_FALSE(hub.ui().has_text("No Glasses Connected"));
    EXPECT_EQ(hub.machine().usb_watch_count(), 1u);
}

TEST(Home, glasses_plugged_in_are_selected_and_start_the_renderer_on_the_chosen_desktop)
{
    HubFixture hub(with_chosen_desktop());
    hub.ui().run_until_idle();
    ASSERT_TRUE(hub.machine().plug_usb(xreal_glasses()));
    ASSERT_TRUE(hub.wait_for_text("Xreal (#1060) Connected"));
    EXPECT_TRUE(hub.ui().has_text("Disconnect"));
    // Device ids and products are logged in decimal, in the same form in which the page names the
    // device.
    EXPECT_TRUE(hub.log().contains(Level::Info,
        "Devices: [ArDevice { id: \"DeviceId(4294968306)\", name: \"Xreal (#1060)\", model: Xreal, vendor_id: 13101, product_id: 1060 }]"));
    ASSERT_TRUE(hub.wait_for_text("Desktops"));
    EXPECT_TRUE(hub.log().contains(Level::Info, "Connected to VuVuzev"));
    EXPECT_TRUE(hub.log().contains(Level::Info, "ClientMessage Events: Connected"));
    // The renderer got the chosen desktop, the glasses' vendor id and the other display.
    ASSERT_TRUE(hub.wait_for([&] { return hub.renderer_launches().size() == 1; }));
    // Read only after the wait, because the launch record comes through the renderer's own output
    // and may arrive later than the link.
    auto const launches = hub.renderer_launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_NE(launches[0].find(R"("monitor":{"id":2,)"), std::string::npos) << launches[0];
    // The renderer gets the vendor id as quoted text, not as a number.
    EXPECT_NE(launches[0].find(R"("ar_device":"13101")"), std::string::npos) << launches[0];
    EXPECT_NE(launches[0].find(R"("initial_rendering_monitors":[{"id":1,)"), std::string::npos) << launches[0];

    // Unplugged: the selection goes, the glasses page stops the renderer, the link ends.
    ASSERT_TRUE(hub.machine().unplug_usb(xreal_glasses().registry_id));
    ASSERT_TRUE(hub.wait_for_text("Waiting for smart glasses to connect..."));
    EXPECT_TRUE(hub.wait_for_log("Process terminated via shutdown signal"));
    EXPECT_TRUE(hub.wait_for_log("ClientMessage Events: Disconnected"));
    EXPECT_TRUE(hub.ui().has_text("Try Without Glasses"));
}

TEST(Home, two_glasses_at_mount_select_the_first_found)
{
    // The order matters: the Xreal pair is plugged in first and must be the one selected. The
    // second pair has no product string, so its name cannot come from there.
    HubFixture hub({ .world = [](SimMachine& machine) {
        ASSERT_TRUE(machine.plug_usb(xreal_glasses(11)));
        ASSERT_TRUE(machine.plug_usb({ .registry_id = 12, .vendor_id = 1158, .product_id = 22332, .product_string = std::nullopt }));
    } });
    hub.ui().run_until_idle();
    ASSERT_TRUE(hub.wait_for_text("Xreal (#1060) Connected"));
    // No desktop chosen yet: the page asks for one.
    EXPECT_TRUE(hub.ui().has_text("Please select a desktop"));
    EXPECT_TRUE(hub.ui().has_text("Choose Desktop to use for Smart Glasses"));
    // Glasses alone do not start the renderer; it also needs a desktop.
    EXPECT_TRUE(hub.renderer_launches().empty());
}

TEST(Home, disconnect_and_connect_choose_among_listed_devices)
{
    HubFixture hub({ .world = [](SimMachine& machine) {
        ASSERT_TRUE(machine.plug_usb(xreal_glasses(11)));
        ASSERT_TRUE(machine.plug_usb({ .registry_id = 12, .vendor_id = 1158, .product_id = 22332, .product_string = std::nullopt }));
    } });
    hub.ui().run_until_idle();
    ASSERT_TRUE(hub.wait_for_text("Xreal (#1060) Connected"));
    // Disconnecting only drops the selection. Both devices stay plugged in, so both must be listed
    // again and neither is picked by itself.
    ASSERT_TRUE(hub.click("Disconnect"));
    EXPECT_TRUE(hub.log().contains(Level::Info, "Disconnect Glasses"));
    EXPECT_TRUE(hub.ui().has_text("Select a device to connect:"));
    auto rows = hub.ui().find_all_by_text("Connect");
    ASSERT_EQ(rows.size(), 2u);
    // The second row is the pair that was not selected at the start. Its name is made from the
    // maker and the product id, giving "Nreal (#22332)".
    ASSERT_TRUE(hub.ui().click(rows[1]));
    hub.ui().run_until_idle();
    EXPECT_TRUE(hub.ui().has_text("Nreal (#22332) Connected"));
}

TEST(Home, try_without_glasses_runs_the_renderer_for_the_virtual_device_until_the_next_usb_list)
{
    HubFixture hub(with_chosen_desktop());
    hub.ui().run_until_idle();
    ASSERT_TRUE(hub.click("Try Without Glasses"));
    EXPECT_TRUE(hub.ui().has_text("Virtual Device Connected"));
    // Awaited before the first element is read, since the list is empty until the renderer has
    // reported.
    ASSERT_TRUE(hub.wait_for([&] { return !hub.renderer_launches().empty(); }));
    // The virtual device has vendor id 0, which sets it apart from real glasses such as 13101.
    EXPECT_NE(hub.renderer_launches()[0].find(R"("ar_device":"0")"), std::string::npos);
    ASSERT_TRUE(hub.wait_for_text("Desktops"));

    // Any list from the USB watcher lacks the virtual device: the selection goes and the renderer stops.
    ASSERT_TRUE(hub.machine().plug_usb(xreal_glasses()));
    ASSERT_TRUE(hub.wait_for_log("Process terminated via shutdown signal"));
    EXPECT_TRUE(hub.ui().has_text("Select a device to connect:"));
    EXPECT_FALSE(hub.ui().has_text("Virtual Device Connected"));
}

TEST(Home, a_middle_click_sends_one_pointer_request_and_control_e_two)
{
    HubFixture hub(with_chosen_desktop());
    hub.ui().run_until_idle();
    ASSERT_TRUE(hub.machine().plug_usb(xreal_glasses()));
    ASSERT_TRUE(hub.wait_for_text("Desktops"));
    // The middle click is seen through the event tap, so a click sent before the tap runs would be
    // lost and the wait below would time out.
    ASSERT_TRUE(hub.machine().event_tap()->wait_running(std::chrono::seconds(5)));

    hub.machine().click_middle();
    ASSERT_TRUE(hub.wait_for([&] { return count_of(hub.renderer_received(), "\"MoveMouseToVuVuzev\"") == 1; }));
    EXPECT_EQ(hub.log().count("Shortcut Called"), 1u);

    // Press and release each send a request. With the one from the click that makes 1 + 2 = 3, the
    // total expected below.
    EXPECT_EQ(hub.machine().press_hot_key(platform::control_e, platform::HotKeyState::Pressed), 1u);
    EXPECT_EQ(hub.machine().press_hot_key(platform::control_e, platform::HotKeyState::Released), 1u);
    ASSERT_TRUE(hub.wait_for([&] { return count_of(hub.renderer_received(), "\"MoveMouseToVuVuzev\"") == 3; }));
    EXPECT_EQ(hub.log().count("KeyboardShortcut called Called"), 2u);
    // This line is logged for all three requests, while the keyboard's own line above appears for
    // two of them.
    EXPECT_EQ(hub.log().count("Shortcut Called"), 3u);
}

TEST(Home, leaving_the_page_removes_the_listeners_the_shortcut_and_the_renderer)
{
    HubFixture hub(with_chosen_desktop());
    hub.ui().run_until_idle();
    ASSERT_TRUE(hub.machine().plug_usb(xreal_glasses()));
    ASSERT_TRUE(hub.wait_for_text("Desktops"));
    // Shows that the shortcut was registered, so that finding none after leaving means it was
    // removed.
    EXPECT_EQ(hub.machine().registered_hot_keys().size(), 1u);

    // The same button leaves the home page and later brings it back.
    ASSERT_TRUE(hub.ui().click(hub.ui().find_by_class("border-violet-500")));
    hub.ui().run_until_idle();
    ASSERT_TRUE(hub.ui().has_text("Continue"));
    // The listeners and the shortcut are gone as soon as the page is, so these checks need no
    // wait. The renderer is a process of its own and takes time to end.
    EXPECT_EQ(hub.log().count("Drop Called"), 2u);
    EXPECT_TRUE(hub.machine().registered_hot_keys().empty());
    ASSERT_TRUE(hub.wait_for_log("Process terminated via shutdown signal"));

    // Back home, the page starts again from no device selected and picks the glasses up again.
    ASSERT_TRUE(hub.ui().click(hub.ui().find_by_class("border-violet-500")));
    // The glasses were never unplugged, so the page has to find them when it starts and not from a
    // new plug event.
    ASSERT_TRUE(hub.wait_for_text("Xreal (#1060) Connected"));
}

TEST(Home, an_unrecognised_model_of_a_known_maker_is_offered_and_once_used_connects_for_the_rest_of_the_run)
{
    HubFixture hub(with_chosen_desktop());
    hub.ui().run_until_idle();
    ASSERT_TRUE(hub.machine().plug_usb(unrecognised_xreal_glasses()));
    ASSERT_TRUE(hub.wait_for_text("Unrecognised Xreal glasses (product 0x0439)"));
    EXPECT_TRUE(hub.ui().has_text("Waiting for smart glasses to connect..."));
    EXPECT_TRUE(hub.ui().has_text(
        "Report vendor 0x3318, product 0x0439 through Contact Us so that it is recognised, or add these ids to devices.json in the settings folder."));
    // A chosen desktop is not enough: until the user accepts the glasses, nothing starts.
    EXPECT_TRUE(hub.renderer_launches().empty());

    ASSERT_TRUE(hub.click("Use as Xreal glasses"));
    // 1081 is 0x0439 in decimal. The offer shows ids in hexadecimal, the device name in decimal.
    ASSERT_TRUE(hub.wait_for_text("Xreal (#1081) Connected"));
    EXPECT_FALSE(hub.ui().has_text("Unrecognised Xreal glasses (product 0x0439)"));
    ASSERT_TRUE(hub.wait_for([&] { return hub.renderer_launches().size() == 1; }));
    // 13080 is the vendor 0x3318 in decimal, so the renderer gets the real id of the glasses.
    EXPECT_NE(hub.renderer_launches()[0].find(R"("ar_device":"13080")"), std::string::npos) << hub.renderer_launches()[0];
    ASSERT_TRUE(hub.wait_for_text("Desktops"));

    // Unplugged and plugged again, the glasses connect without asking.
    ASSERT_TRUE(hub.machine().unplug_usb(unrecognised_xreal_glasses().registry_id));
    ASSERT_TRUE(hub.wait_for_text("Waiting for smart glasses to connect..."));
    // Once accepted, the model is not offered again, even while it is unplugged.
    EXPECT_FALSE(hub.ui().has_text("Unrecognised Xreal glasses (product 0x0439)"));
    ASSERT_TRUE(hub.machine().plug_usb(unrecognised_xreal_glasses()));
    ASSERT_TRUE(hub.wait_for_text("Xreal (#1081) Connected"));
}

TEST(Home, a_model_added_in_devices_json_connects_as_built_in_glasses_do)
{
    // Plugged in before the hub starts, so the entry in devices.json must already be loaded when
    // the first device list is read.
    auto options = with_chosen_desktop([](SimMachine& machine) { ASSERT_TRUE(machine.plug_usb(unrecognised_xreal_glasses())); });
    options.devices_json = R"([{"vendor_id": "0x3318", "product_id": "0x0439", "model": "Xreal"}])";
    HubFixture hub(options);
    hub.ui().run_until_idle();
    ASSERT_TRUE(hub.wait_for_text("Xreal (#1081) Connected"));
    // A file that is read without trouble causes no notice.
    EXPECT_FALSE(hub.ui().has_text("devices.json was ignored"));
}

TEST(Home, a_bad_devices_json_says_so_once_and_the_built_in_table_still_holds)
{
    // "Air" is a model name and not one of the makers the file accepts, so the whole entry is
    // refused with a reason.
    HubOptions options {
        .world = [](SimMachine& machine) { ASSERT_TRUE(machine.plug_usb(unrecognised_xreal_glasses())); },
        .devices_json = R"([{"vendor_id": "0x3318", "product_id": "0x0439", "model": "Air"}])",
    };
    HubFixture hub(options);
    hub.ui().run_until_idle();
    // Built once, because the toast, the log and the last check must all give the same reason.
    std::string const reason = "entry 1: \"model\" must be one of Xreal, Rokid, Nreal, Grawoow, MadGaze, not \"Air\"";
    EXPECT_TRUE(hub.ui().has_text("devices.json was ignored: " + reason));
    auto const errors = hub.log().messages(Level::Error);
    // Exactly one error, so the file is not reported again with each device list.
    ASSERT_EQ(errors.size(), 1u);
    // Only the start and the end are compared, because the folder in between differs from run to
    // run.
    EXPECT_TRUE(errors[0].starts_with("Ignoring ") && errors[0].ends_with("devices.json: " + reason + "; only the built-in glasses table is used"))
        << errors[0];

    // The file's entry is not used, the maker's unknown product is still offered, built-in glasses connect.
    ASSERT_TRUE(hub.wait_for_text("Unrecognised Xreal glasses (product 0x0439)"));
    // Recognised glasses still connect while the unknown pair stays plugged in, so the built-in
    // table does not depend on the file.
    ASSERT_TRUE(hub.machine().plug_usb(xreal_glasses()));
    ASSERT_TRUE(hub.wait_for_text("Xreal (#1060) Connected"));
    // The toast stays until the user closes it.
    hub.ui().advance(std::chrono::seconds(10));
    EXPECT_TRUE(hub.ui().has_text("devices.json was ignored: " + reason));
}
