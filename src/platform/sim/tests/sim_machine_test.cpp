#include <platform/sim/sim_machine.hpp>

#include <runtime/manual_executor.hpp>
#include <virtual_display/class_sequence.hpp>
#include <virtual_display/virtual_display.hpp>

#include <gtest/gtest.h>

#include <chrono>

using namespace zelo_orbyx::platform;
using namespace zelo_orbyx::platform::sim;
using namespace std::chrono_literals;
using zelo_orbyx::models::UsbDeviceInfo;

namespace {

// Builds a display that the machine accepts as long as the id and size are not zero and the id is
// not taken. is_main keeps its default, which leaves the choice of the main display to the
// machine.
DisplayFacts display(uint32_t id, double x, double y, uint32_t width, uint32_t height)
{
    DisplayFacts facts;
    facts.id = id;
    facts.origin_x = x;
    facts.origin_y = y;
    facts.points_wide = width;
    facts.points_high = height;
    facts.screen = DisplayFacts::Screen { .scale_factor = 1.0, .localized_name = "Screen" };
    return facts;
}

// The machine is created on ui, so ui has to stay declared first.
struct Machine : testing::Test {
    zo::runtime::ManualExecutor ui;
    std::shared_ptr<SimMachine> machine = SimMachine::create(ui);
};

// Keeps the order of the list, which the comparisons rely on. The result is dereferenced
// unchecked, so pass only a list that succeeded.
std::vector<uint32_t> ids(zo::Result<std::vector<DisplayFacts>> const& listed)
{
    std::vector<uint32_t> result;
    for (auto const& facts : *listed)
        result.push_back(facts.id);
    return result;
}

}

TEST_F(Machine, point_lookup_takes_left_and_top_edges_but_not_right_and_bottom)
{
    ASSERT_TRUE(machine->add_display(display(1, 0, 0, 1920, 1080)).ok());
    ASSERT_TRUE(machine->add_display(display(2, 1920, 0, 1280, 800)).ok());
    // Each display covers a half-open range, so a shared edge belongs to one display only. Display
    // 1 spans x from 0 up to but not including 1920, and x = 1920 is the first column of display
    // 2. That one ends at 1920 + 1280 = 3200, which already lies outside, as y = 1080 does below
    // display 1.
    struct {
        double x, y;
        std::vector<uint32_t> ids;
    } const cases[] = {
        { 0, 0, { 1 } },
        { 1919.5, 1079.5, { 1 } },
        { 1920, 10, { 2 } },
        { 3200, 10, {} },
        { 1000, 1080, {} },
        { -0.5, 10, {} },
    };
    for (auto const& c : cases) {
        auto found = machine->displays_with_point(c.x, c.y);
        ASSERT_TRUE(found.ok());
        EXPECT_EQ(*found, c.ids) << c.x << ", " << c.y;
    }
}

TEST_F(Machine, display_list_keeps_one_main_display_and_refuses_impossible_ones)
{
    ASSERT_TRUE(machine->add_display(display(4, 0, 0, 100, 100)).ok());
    auto second = display(5, 100, 0, 100, 100);
    ASSERT_TRUE(machine->add_display(second).ok());
    // The first display added becomes the main one, though the facts passed in did not ask for it.
    EXPECT_TRUE(machine->display(4)->is_main);
    EXPECT_FALSE(machine->display(5)->is_main);

    // Refused in turn: a scale factor of zero, an id already in use, a width of zero and the id 0.
    // The list checked at the end shows that none of them got in.
    auto bad_scale = display(6, 0, 0, 10, 10);
    bad_scale.screen->scale_factor = 0;
    EXPECT_FALSE(machine->add_display(bad_scale).ok());
    EXPECT_FALSE(machine->add_display(display(5, 0, 0, 10, 10)).ok());
    EXPECT_FALSE(machine->add_display(display(7, 0, 0, 0, 10)).ok());
    EXPECT_FALSE(machine->add_display(display(0, 0, 0, 10, 10)).ok());

    ASSERT_TRUE(machine->move_display(5, -100, 50).ok());
    EXPECT_EQ(machine->display(5)->origin_x, -100);
    ASSERT_TRUE(machine->remove_display(4).ok());
    // Removing the main display hands the role to the one that remains, so a list that is not
    // empty keeps a main display.
    EXPECT_TRUE(machine->display(5)->is_main);
    EXPECT_EQ(ids(machine->active_displays()), std::vector<uint32_t> { 5 });
    EXPECT_FALSE(machine->remove_display(4).ok());
}

TEST_F(Machine, virtual_display_is_listed_once_its_delay_has_passed_on_the_ui_clock)
{
    ASSERT_TRUE(machine->add_display(display(1, 0, 0, 1920, 1080)).ok());
    machine->set_virtual_display_delay(2s);
    auto [sender, receiver] = zo::runtime::channel<virtual_display::VirtualDisplayEvent>();
    // The manager runs on this thread: a sent event waits in the channel until handle_event takes
    // it, so each send below is followed by one such call.
    virtual_display::VirtualDisplayManager worker(std::move(receiver), std::make_shared<virtual_display::ClassSequence>(machine->virtual_display_ops()), [](std::string_view) { });

    auto [reply, response] = zo::runtime::oneshot<std::optional<uint32_t>>();
    ASSERT_TRUE(sender.send(virtual_display::CreateDisplay {
        { .width = 3840, .height = 2160, .ppi = 140, .hi_dpi = true, .refresh_rate = 60, .name = "Zelo Desk" }, std::move(reply) }));
    ASSERT_TRUE(worker.handle_event());
    auto id = response.try_recv();
    // Two levels of optional are checked: the outer one says that a reply has arrived, the inner
    // one that the display was made and has an id.
    ASSERT_TRUE(id && *id);
    EXPECT_EQ(**id, 2u);

    // The id is known before the display is listed, so a caller may hold an id that display()
    // still refuses.
    EXPECT_EQ(ids(machine->active_displays()), std::vector<uint32_t> { 1 });
    EXPECT_FALSE(machine->display(2).ok());
    // Checks both sides of the limit: at 1999 ms the display is still hidden, and at exactly 2000
    // ms it is there.
    ui.advance(1999ms);
    EXPECT_EQ(ids(machine->active_displays()), std::vector<uint32_t> { 1 });
    ui.advance(1ms);
    EXPECT_EQ(ids(machine->active_displays()), (std::vector<uint32_t> { 1, 2 }));

    auto const shown = machine->display(2);
    ASSERT_TRUE(shown.ok());
    // The new display is placed at the right edge of display 1, at 0 + 1920. With hi_dpi its 3840
    // x 2160 pixels become 1920 x 1080 points at a scale factor of 2.
    EXPECT_EQ(shown->origin_x, 1920);
    EXPECT_EQ(shown->points_wide, 1920u);
    EXPECT_EQ(shown->points_high, 1080u);
    ASSERT_TRUE(shown->screen.has_value());
    EXPECT_EQ(shown->screen->scale_factor, 2.0);
    EXPECT_EQ(shown->screen->localized_name, "Zelo Desk");
    EXPECT_EQ(shown->model_number, 1u);

    ASSERT_TRUE(sender.send(virtual_display::RemoveDisplay { 2 }));
    ASSERT_TRUE(worker.handle_event());
    // Removal takes effect at once, without moving the clock; the delay applies to appearing only.
    EXPECT_EQ(ids(machine->active_displays()), std::vector<uint32_t> { 1 });
}

TEST_F(Machine, usb_watch_reports_only_changes_after_it_started)
{
    UsbDeviceInfo const early { .registry_id = 10, .vendor_id = 0x3318, .product_id = 0x0424, .product_string = "Early" };
    UsbDeviceInfo const late { .registry_id = 11, .vendor_id = 0x0486, .product_id = 0x573C, .product_string = std::nullopt };
    ASSERT_TRUE(machine->plug_usb(early).ok());
    // A registry id can be plugged in only once at a time.
    EXPECT_FALSE(machine->plug_usb(early).ok());

    std::vector<UsbEvent> events;
    auto watch = machine->watch([&](UsbEvent event) { events.push_back(std::move(event)); });
    ASSERT_TRUE(watch.ok());
    EXPECT_EQ(machine->usb_watch_count(), 1u);
    ASSERT_TRUE(machine->plug_usb(late).ok());
    // The early device was plugged in before the watch began, so its arrival goes unreported, but
    // its removal is a change and is reported. That makes two events: late attached, id 10
    // detached.
    ASSERT_TRUE(machine->unplug_usb(10).ok());
    EXPECT_FALSE(machine->unplug_usb(10).ok());
    EXPECT_EQ(*machine->list_devices(), std::vector<UsbDeviceInfo> { late });

    // The size is asserted first because the lines below index the vector. No executor run is
    // needed, as the watcher was called directly.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<UsbAttached>(events[0]).device, late);
    EXPECT_EQ(std::get<UsbDetached>(events[1]).registry_id, 10u);

    // Ending the watches sends one last UsbWatchEnded and drops the watcher, so the unplugging
    // after it leaves the count at 3.
    machine->end_usb_watches();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<UsbWatchEnded>(events[2]));
    EXPECT_EQ(machine->usb_watch_count(), 0u);
    ASSERT_TRUE(machine->unplug_usb(11).ok());
    EXPECT_EQ(events.size(), 3u);
}

TEST_F(Machine, usb_failures_on_demand_carry_the_back_end_name)
{
    machine->set_usb_list_failure("IOKit is busy");
    machine->set_usb_watch_failure("no notification port");
    auto listed = machine->list_devices();
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error().message, "sim: IOKit is busy");
    auto watch = machine->watch([](UsbEvent) { });
    ASSERT_FALSE(watch.ok());
    EXPECT_EQ(watch.error().message, "sim: no notification port");
    // Each failure lasts until it is cleared with nullopt, and listing and watching have separate
    // ones.
    machine->set_usb_list_failure(std::nullopt);
    EXPECT_TRUE(machine->list_devices().ok());
}

TEST_F(Machine, permission_answers_decide_looks_requests_and_prompts)
{
    // before and after are what a plain look returns on either side of a request. Only the request
    // may prompt, and not when the answer is Granted. With GrantedAfterPrompt the look gives
    // false, the request shows one prompt and returns true, and later looks give true.
    struct {
        PermissionAnswer answer;
        bool before, request, after;
        size_t prompts;
    } const cases[] = {
        { PermissionAnswer::Granted, true, true, true, 0 },
        { PermissionAnswer::Refused, false, false, false, 1 },
        { PermissionAnswer::GrantedAfterPrompt, false, true, true, 1 },
    };
    for (auto const& c : cases) {
        // A fresh machine per case keeps grants and prompt counts from carrying over. Prompts are
        // counted per permission, so asking for both still gives 1 for each.
        auto fresh = SimMachine::create(ui);
        fresh->set_permission(Permission::ScreenRecording, c.answer);
        fresh->set_permission(Permission::Accessibility, c.answer);
        EXPECT_EQ(fresh->screen_capture_preflight(), c.before);
        EXPECT_EQ(fresh->accessibility_trusted(), c.before);
        EXPECT_EQ(fresh->screen_capture_request(), c.request);
        EXPECT_EQ(fresh->accessibility_request(), c.request);
        EXPECT_EQ(fresh->screen_capture_preflight(), c.after);
        EXPECT_EQ(fresh->accessibility_trusted(), c.after);
        EXPECT_EQ(fresh->prompts_shown(Permission::ScreenRecording), c.prompts);
        EXPECT_EQ(fresh->prompts_shown(Permission::Accessibility), c.prompts);
    }
}

TEST_F(Machine, event_taps_need_the_accessibility_permission)
{
    // The permission is looked at when a tap is created, so the same call gives null before the
    // request and a tap after it. The callback hands events back unchanged.
    auto tap = [&] {
        return machine->event_tap()->create_tap(input_handler::TapLocation::Session, input_handler::TapPlacement::HeadInsert,
            input_handler::TapOption::Default, 0, [](uint32_t, input_handler::TapEvent event) { return event; });
    };
    machine->set_permission(Permission::Accessibility, PermissionAnswer::GrantedAfterPrompt);
    EXPECT_EQ(tap(), nullptr);
    EXPECT_TRUE(machine->accessibility_request());
    EXPECT_NE(tap(), nullptr);
}

TEST_F(Machine, hot_key_handlers_run_on_the_ui_executor_while_registered)
{
    std::vector<HotKeyState> seen;
    auto registration = machine->register_hot_key(control_e, [&](HotKeyState state) { seen.push_back(state); });
    ASSERT_TRUE(registration.ok());
    // A combination can have one registration at a time.
    EXPECT_FALSE(machine->register_hot_key(control_e, [](HotKeyState) { }).ok());
    EXPECT_EQ(machine->registered_hot_keys(), std::vector<HotKey> { control_e });

    // The return value counts the handlers a press is on its way to, not those that have run; seen
    // stays empty until the executor runs.
    EXPECT_EQ(machine->press_hot_key(control_e, HotKeyState::Pressed), 1u);
    EXPECT_EQ(machine->press_hot_key(control_e, HotKeyState::Released), 1u);
    EXPECT_EQ(machine->press_hot_key(*parse_hot_key("Control+F"), HotKeyState::Pressed), 0u);
    EXPECT_TRUE(seen.empty());
    ui.run_until_idle();
    EXPECT_EQ(seen, (std::vector<HotKeyState> { HotKeyState::Pressed, HotKeyState::Released }));

    // A press already on its way when the registration goes reaches nobody.
    machine->press_hot_key(control_e, HotKeyState::Pressed);
    // The press above is already queued, so the registration must be checked again when the queued
    // call runs; otherwise seen would grow to 3.
    registration->reset();
    ui.run_until_idle();
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_TRUE(machine->registered_hot_keys().empty());
}

TEST_F(Machine, tray_clicks_need_an_icon_and_reach_the_handler_on_the_ui_executor)
{
    std::vector<TrayEvent> seen;
    machine->set_event_handler([&](TrayEvent event) { seen.push_back(event); });
    // A click without an icon is refused and not kept for later, which is why only one event
    // arrives in the end.
    EXPECT_FALSE(machine->click_tray({ .kind = TrayEventKind::Click, .x = 5, .y = 6 }).ok());
    ASSERT_TRUE(machine->create_icon({ 1, 1, { 0, 0, 0, 255 } }).ok());
    ASSERT_TRUE(machine->click_tray({ .kind = TrayEventKind::DoubleClick, .x = 960.5, .y = 12 }).ok());
    EXPECT_TRUE(seen.empty());
    ui.run_until_idle();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, TrayEventKind::DoubleClick);
    EXPECT_EQ(seen[0].x, 960.5);
    EXPECT_EQ(seen[0].y, 12);
}

TEST_F(Machine, dialogs_close_with_an_answer_given_before_or_after_they_open)
{
    std::vector<DialogAnswer> answers;
    auto record = [&](DialogAnswer answer) { answers.push_back(std::move(answer)); };
    MessageDialog const dialog { "Update Available", "Please update", DialogLevel::Info, { "Update" } };

    // Returns false because no dialog is open to close, but the answer is kept, and the next show
    // uses it up. The dialog after that finds none waiting and stays open.
    EXPECT_FALSE(machine->answer_dialog(std::string("Update")));
    ASSERT_TRUE(machine->show(dialog, record).ok());
    EXPECT_EQ(machine->open_dialogs(), 0u);

    ASSERT_TRUE(machine->show(dialog, record).ok());
    EXPECT_EQ(machine->open_dialogs(), 1u);
    EXPECT_TRUE(machine->answer_dialog(std::nullopt));
    EXPECT_EQ(machine->open_dialogs(), 0u);

    EXPECT_TRUE(answers.empty());
    ui.run_until_idle();
    // Answers arrive in the order the dialogs closed, with nullopt for the one closed without a
    // button. A dialog answered in advance still counts as shown.
    EXPECT_EQ(answers, (std::vector<DialogAnswer> { std::string("Update"), std::nullopt }));
    EXPECT_EQ(machine->dialogs_shown(), (std::vector<MessageDialog> { dialog, dialog }));
}

TEST_F(Machine, opener_records_addresses_or_fails_on_demand)
{
    ASSERT_TRUE(machine->open_url("https://zelo.example/contact").ok());
    machine->set_open_url_failure("no default browser");
    auto failed = machine->open_url("https://zelo.example/again");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "sim: no default browser");
    EXPECT_EQ(machine->opened_urls(), std::vector<std::string> { "https://zelo.example/contact" });
    // The failure set above is still in force, but it covers open_url only.
    ASSERT_TRUE(machine->open_display_settings().ok());
    EXPECT_EQ(machine->display_settings_opened(), 1u);
}

TEST_F(Machine, clicks_pass_through_the_event_system)
{
    machine->click_middle();
    machine->click_button(0);
    auto const delivered = machine->event_tap()->delivered();
    // Each click delivers a press and a release, even with no tap created. The middle button has
    // number 2 and uses the "other" event types, while button 0 has left-button types of its own.
    ASSERT_EQ(delivered.size(), 4u);
    EXPECT_EQ(delivered[0].type, input_handler::event_type::other_mouse_down);
    EXPECT_EQ(delivered[1].type, input_handler::event_type::other_mouse_up);
    EXPECT_EQ(delivered[1].button_number, 2);
    EXPECT_EQ(delivered[2].type, input_handler::event_type::left_mouse_down);
}

TEST_F(Machine, a_silent_compositor_fails_every_display_query_and_its_return_tells_the_watchers)
{
    ASSERT_TRUE(machine->add_display(display(1, 0, 0, 1920, 1080)).ok());
    size_t told = 0;
    auto watch = machine->watch_changes([&] { ++told; });
    ASSERT_TRUE(watch.ok());
    ui.run_until_idle();
    told = 0;

    machine->set_compositor_answering(false);
    ui.run_until_idle();
    EXPECT_EQ(told, 0u);
    std::string const silent = "sim: the compositor is not answering";
    auto const listed = machine->active_displays();
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error().message, silent);
    auto const one = machine->display(1);
    ASSERT_FALSE(one.ok());
    EXPECT_EQ(one.error().message, silent);
    auto const at = machine->displays_with_point(10, 10);
    ASSERT_FALSE(at.ok());
    EXPECT_EQ(at.error().message, silent);
    // Its displays are still set up, and come back as they are.
    EXPECT_EQ(machine->physical_displays().size(), 1u);

    machine->set_compositor_answering(false);
    machine->set_compositor_answering(true);
    ui.run_until_idle();
    EXPECT_EQ(told, 1u);
    EXPECT_EQ(ids(machine->active_displays()), std::vector<uint32_t> { 1 });
    machine->set_compositor_answering(true);
    ui.run_until_idle();
    EXPECT_EQ(told, 1u) << "a compositor that never went away announces nothing";
}
