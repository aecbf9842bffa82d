#include <platform/sim/script.hpp>

#include <runtime/manual_executor.hpp>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <iterator>

using namespace zelo_orbyx::platform;
using namespace zelo_orbyx::platform::sim;
using nlohmann::json;

namespace {

// The executor is declared before the machine because the machine's initialiser uses it, and
// members are destroyed in reverse order, so it also outlives the fixture's hold on the machine.
struct Script : testing::Test {
    zo::runtime::ManualExecutor ui;
    std::shared_ptr<SimMachine> machine = SimMachine::create(ui);

    // Parses every reply, errors included, so a reply that is not valid JSON makes json::parse
    // throw and fails the test.
    json run(std::string_view line) { return json::parse(run_command_line(*machine, line)); }
};

}

TEST_F(Script, a_world_sets_up_every_part_of_the_machine)
{
    // Display 9 is there to be replaced: the world lists displays 1 and 3, and the count of two
    // below holds only if applying it clears what was there before.
    ASSERT_TRUE(machine->add_display(DisplayFacts { .id = 9, .origin_x = 0, .origin_y = 0, .points_wide = 10, .points_high = 10, .screen = {}, .model_number = 0, .uuid = {}, .rotation = 0, .refresh_rate = 0, .is_main = false }).ok());
    auto applied = apply_world(*machine, R"({
        "displays": [
            {"id": 1, "x": 0, "y": 0, "width": 1512, "height": 982, "scale_factor": 2.0, "name": "Built-in",
             "refresh_rate": 120, "model_number": 41240, "main": true},
            {"id": 3, "x": 1512, "y": -200, "width": 1920, "height": 1080, "screen": false, "rotation": 90}
        ],
        "usb_devices": [{"registry_id": 4294968306, "vendor_id": 13101, "product_id": 1060, "product": "XREAL Air"}],
        "permissions": {"screen_recording": "refused", "accessibility": "granted_after_prompt"},
        "virtual_display_delay_ms": 2500,
        "failures": {"usb_watch": "no port", "open_url": "no browser", "settings_not_applied": true,
                     "missing_classes": ["CGVirtualDisplayMode"]},
        "dialog_answers": ["Update"]
    })");
    ASSERT_TRUE(applied.ok()) << applied.error().message;

    auto const displays = machine->physical_displays();
    ASSERT_EQ(displays.size(), 2u);
    EXPECT_EQ(displays[0].id, 1u);
    EXPECT_EQ(displays[0].screen->scale_factor, 2.0);
    EXPECT_EQ(displays[0].screen->localized_name, "Built-in");
    EXPECT_EQ(displays[0].refresh_rate, 120.0f);
    EXPECT_TRUE(displays[0].is_main);
    EXPECT_EQ(displays[1].origin_y, -200);
    EXPECT_FALSE(displays[1].screen.has_value());
    EXPECT_EQ(displays[1].rotation, 90.0f);

    auto const usb = machine->usb_devices();
    ASSERT_EQ(usb.size(), 1u);
    // The id is 2^32 + 1010, so it comes back whole only if no step on the way narrows it to 32
    // bits.
    EXPECT_EQ(usb[0].registry_id, 4294968306u);
    EXPECT_EQ(usb[0].product_string, "XREAL Air");

    EXPECT_FALSE(machine->screen_capture_request());
    EXPECT_TRUE(machine->accessibility_request());
    // A failure given as text in the world makes the matching call fail, whereas missing_classes
    // takes a list of class names and makes has_class deny them.
    EXPECT_FALSE(machine->watch([](UsbEvent) { }).ok());
    EXPECT_FALSE(machine->open_url("https://zelo.example").ok());
    EXPECT_FALSE(machine->virtual_display_ops()->has_class("CGVirtualDisplayMode"));

    // DialogAnswer can itself be empty, for a dialog closed without a button, so the outer
    // optional tells "the handler has not run" apart from that. The world queued "Update"
    // beforehand, so show needs no separate answer_dialog call.
    std::optional<DialogAnswer> answer;
    ASSERT_TRUE(machine->show({ "T", "X", DialogLevel::Info, { "Update" } }, [&](DialogAnswer a) { answer = a; }).ok());
    ui.run_until_idle();
    EXPECT_EQ(answer, DialogAnswer("Update"));
}

// The README's first run starts the hub with this file, to show the glasses' page without glasses.
TEST_F(Script, the_first_run_world_has_xreal_glasses_plugged_in_beside_the_built_in_display)
{
    std::ifstream file(ZO_SOURCE_DIR "/scripts/worlds/glasses.json");
    ASSERT_TRUE(file) << "scripts/worlds/glasses.json";
    std::string const world { std::istreambuf_iterator<char>(file), {} };
    auto applied = apply_world(*machine, world);
    ASSERT_TRUE(applied.ok()) << applied.error().message;

    auto const displays = machine->physical_displays();
    ASSERT_EQ(displays.size(), 2u);
    EXPECT_TRUE(displays[0].is_main);
    EXPECT_FALSE(displays[1].is_main);
    auto const usb = machine->usb_devices();
    ASSERT_EQ(usb.size(), 1u);
    EXPECT_EQ(usb[0].vendor_id, 0x3318);
    EXPECT_EQ(usb[0].product_id, 0x0424);
}

TEST_F(Script, a_broken_world_is_refused_with_a_message_that_says_what_is_wrong)
{
    // Messages are compared in full, so rewording one means changing this table too. Text from the
    // world reader follows "sim: world: "; the duplicate display shows a second "sim: " because
    // the machine's own error is passed on inside it. A wrong type and a bad range are told apart:
    // "1" is not a whole number, while -1 is one but out of range for registry_id, as 70000 is for
    // vendor_id. A bad failure text is reported under the name "message", not under its key
    // usb_list.
    struct {
        std::string_view world;
        std::string_view message;
    } const cases[] = {
        { "{", "sim: the world is not valid JSON" },
        { "[]", "sim: world: the world must be a JSON object" },
        { R"({"screens": []})", "sim: world: the world has an unknown key \"screens\"" },
        { R"({"displays": [{"id": 1, "width": 10}]})", "sim: world: \"height\" is missing" },
        { R"({"displays": [{"id": "1", "width": 10, "height": 10}]})", "sim: world: \"id\" must be a whole number" },
        { R"({"displays": [{"id": 1, "width": 10, "height": 10, "colour": 1}]})", "sim: world: a display has an unknown key \"colour\"" },
        { R"({"displays": [{"id": 1, "width": 10, "height": 10}, {"id": 1, "width": 10, "height": 10}]})",
            "sim: world: sim: there is a display 1 already" },
        { R"({"usb_devices": [{"registry_id": 1, "vendor_id": 70000, "product_id": 1}]})", "sim: world: \"vendor_id\" is out of range" },
        { R"({"usb_devices": [{"registry_id": -1, "vendor_id": 1, "product_id": 1}]})", "sim: world: \"registry_id\" is out of range" },
        { R"({"permissions": {"screen_recording": "maybe"}})",
            "sim: world: unknown permission answer \"maybe\" (granted, refused, granted_after_prompt)" },
        { R"({"failures": {"usb_list": 5}})", "sim: world: \"message\" must be a string" },
    };
    for (auto const& c : cases) {
        auto applied = apply_world(*machine, c.world);
        // Must stop here when a world is accepted, since there would be no error to read on the
        // next line.
        ASSERT_FALSE(applied.ok()) << c.world;
        EXPECT_EQ(applied.error().message, c.message);
    }
}

TEST_F(Script, commands_change_the_machine_and_state_reads_it_back)
{
    EXPECT_EQ(run(R"({"cmd":"add_display","id":1,"width":1920,"height":1080,"scale_factor":2})"), json({ { "ok", true } }));
    EXPECT_EQ(run(R"({"cmd":"add_display","id":2,"x":1920,"width":1280,"height":800})")["ok"], true);
    EXPECT_EQ(run(R"({"cmd":"move_display","id":2,"x":-1280,"y":100})")["ok"], true);
    EXPECT_EQ(run(R"({"cmd":"remove_display","id":1})")["ok"], true);
    // The arrival is stamped on the clock other processes read.
    auto const monotonic_ns = [] {
        timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    };
    auto const before = monotonic_ns();
    auto const plugged = run(R"({"cmd":"plug_usb","registry_id":7,"vendor_id":13101,"product_id":1060,"product":"Air"})");
    EXPECT_EQ(plugged["ok"], true);
    ASSERT_TRUE(plugged.contains("arrived_ns"));
    EXPECT_GE(plugged["arrived_ns"].get<int64_t>(), before);
    EXPECT_LE(plugged["arrived_ns"].get<int64_t>(), monotonic_ns());
    EXPECT_EQ(run(R"({"cmd":"plug_usb","registry_id":8,"vendor_id":1,"product_id":2})")["ok"], true);
    EXPECT_EQ(run(R"({"cmd":"unplug_usb","registry_id":8})")["ok"], true);
    EXPECT_EQ(run(R"({"cmd":"set_permission","permission":"accessibility","answer":"refused"})")["ok"], true);
    EXPECT_EQ(run(R"({"cmd":"set_virtual_display_delay","ms":10})")["ok"], true);
    EXPECT_EQ(run(R"({"cmd":"set_failure","what":"display_is_null"})")["ok"], true);
    EXPECT_EQ(run(R"({"cmd":"set_failure","what":"open_url","message":"nope"})")["ok"], true);
    EXPECT_EQ(run(R"({"cmd":"click_middle"})")["ok"], true);
    EXPECT_EQ(run(R"({"cmd":"click_button","button":4})")["ok"], true);
    EXPECT_EQ(run(R"({"cmd":"answer_dialog","button":"Update"})"), json({ { "ok", true }, { "closed", false } }));

    auto const state = run(R"({"cmd":"state"})");
    ASSERT_EQ(state["ok"], true);
    auto const& s = state["state"];
    ASSERT_EQ(s["displays"].size(), 1u);
    EXPECT_EQ(s["displays"][0]["id"], 2);
    EXPECT_EQ(s["displays"][0]["x"], -1280.0);
    EXPECT_EQ(s["displays"][0]["main"], true);
    ASSERT_EQ(s["usb_devices"].size(), 1u);
    EXPECT_EQ(s["usb_devices"][0]["product"], "Air");
    EXPECT_EQ(s["permissions"]["accessibility"]["granted"], false);
    EXPECT_EQ(s["permissions"]["screen_recording"]["granted"], true);
    EXPECT_EQ(s["events_delivered"], 4);
    EXPECT_EQ(s["usb_watches"], 0);
    EXPECT_EQ(s["tray_icon"], nullptr);
    EXPECT_EQ(s["compositor_answering"], true);
    EXPECT_EQ(run(R"({"cmd":"set_failure","what":"compositor_silent"})")["ok"], true);
    EXPECT_FALSE(machine->active_displays().ok());
    EXPECT_EQ(run(R"({"cmd":"state"})")["state"]["compositor_answering"], false);
    EXPECT_EQ(run(R"({"cmd":"set_failure","what":"compositor_silent","on":false})")["ok"], true);
    EXPECT_TRUE(machine->active_displays().ok());

    EXPECT_TRUE(machine->virtual_display_ops()->create_display({}) == nullptr);
    EXPECT_FALSE(machine->open_url("https://zelo.example").ok());
    EXPECT_EQ(run(R"({"cmd":"set_failure","what":"open_url","message":null})")["ok"], true);
    EXPECT_TRUE(machine->open_url("https://zelo.example").ok());
    EXPECT_EQ(run(R"({"cmd":"opened_urls"})")["urls"], json::array({ "https://zelo.example" }));
}

TEST_F(Script, input_commands_reach_the_hub_on_the_ui_executor)
{
    std::vector<HotKeyState> keys;
    auto registration = machine->register_hot_key(control_e, [&](HotKeyState state) { keys.push_back(state); });
    ASSERT_TRUE(registration.ok());
    std::vector<TrayEvent> clicks;
    machine->set_event_handler([&](TrayEvent event) { clicks.push_back(event); });
    ASSERT_TRUE(machine->create_icon({ 1, 1, { 1, 2, 3, 4 } }).ok());

    // Without a "state" the command presses and then releases, yet "reached" is still 1, as it
    // counts handlers and not events. Together with the explicit release that follows, the handler
    // sees Pressed, Released, Released.
    EXPECT_EQ(run(R"({"cmd":"press_hot_key","key":"Control+E"})"), json({ { "ok", true }, { "reached", 1 } }));
    EXPECT_EQ(run(R"({"cmd":"press_hot_key","key":"Control+E","state":"released"})")["reached"], 1);
    EXPECT_EQ(run(R"({"cmd":"click_tray","x":960,"y":12.5})")["ok"], true);
    EXPECT_EQ(run(R"({"cmd":"click_tray","x":1,"y":2,"kind":"leave"})")["ok"], true);
    ui.run_until_idle();
    EXPECT_EQ(keys, (std::vector<HotKeyState> { HotKeyState::Pressed, HotKeyState::Released, HotKeyState::Released }));
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[0].kind, TrayEventKind::Click);
    EXPECT_EQ(clicks[0].y, 12.5);
    EXPECT_EQ(clicks[1].kind, TrayEventKind::Leave);
}

TEST_F(Script, bad_commands_get_an_error_reply)
{
    // The line is an owning std::string because one case is built at run time, and a view of that
    // temporary would dangle. Texts that depend on what the machine holds start with "sim: ",
    // those about the line itself do not. 1e400 is beyond the range of a double, so it already
    // fails as JSON, before the display is looked up. The last two cases cover 100000 unclosed
    // brackets and a byte that is not valid UTF-8.
    struct {
        std::string line;
        std::string_view error;
    } const cases[] = {
        { "", "not a JSON value" },
        { "not json", "not a JSON value" },
        { "[1,2]", "a command must be a JSON object" },
        { "{}", "\"cmd\" is missing" },
        { R"({"cmd":5})", "\"cmd\" must be a string" },
        { R"({"cmd":"reboot"})", "unknown command \"reboot\"" },
        { R"({"cmd":"plug_usb","vendor_id":1,"product_id":1})", "\"registry_id\" is missing" },
        { R"({"cmd":"click_middle","x":1})", "click_middle has an unknown key \"x\"" },
        { R"({"cmd":"press_hot_key","key":"Hyper+E"})", "\"Hyper+E\" is not a key combination such as Control+E" },
        { R"({"cmd":"press_hot_key","key":"Control+E","state":"held"})", "unknown key state \"held\" (pressed, released)" },
        { R"({"cmd":"click_tray","x":1,"y":2})", "sim: there is no tray icon to click" },
        { R"({"cmd":"move_display","id":1,"x":1e400,"y":0})", "not a JSON value" },
        { R"({"cmd":"unplug_usb","registry_id":99})", "sim: no device with registry id 99 is plugged in" },
        { R"({"cmd":"set_failure","what":"meltdown"})", "unknown failure \"meltdown\"" },
        { R"({"cmd":"remove_display","id":1.5})", "\"id\" must be a whole number" },
        { std::string(100000, '[') , "not a JSON value" },
        { "{\"cmd\":\"state\xff\"}", "not a JSON value" },
    };
    for (auto const& c : cases) {
        auto const reply = run(c.line);
        // The cut to 80 characters keeps the 100000-bracket line from flooding the test output.
        EXPECT_EQ(reply["ok"], false) << c.line.substr(0, 80);
        EXPECT_EQ(reply["error"], c.error) << c.line.substr(0, 80);
    }
    // The machine is still there and answers.
    EXPECT_EQ(run(R"({"cmd":"state"})")["ok"], true);
}
