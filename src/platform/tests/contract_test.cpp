// What every platform back end must do, whatever system it runs on. Each back end brings a harness
// that makes the platform and plays the outside world (plugs displays and devices, presses keys,
// clicks the tray, answers dialogs); the same cases then run against each of them.

#include <platform/gnome/tests/gnome_harness.hpp>
#include <platform/kde/tests/kde_harness.hpp>
#include <platform/platform.hpp>
#include <platform/sim/tests/sim_harness.hpp>
#include <platform/x11/tests/x11_harness.hpp>

#include <runtime/background.hpp>
#include <runtime/manual_executor.hpp>
#include <virtual_display/virtual_display.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

using namespace zelo_orbyx::platform;
using zelo_orbyx::platform::sim::testing::SimHarness;
using zelo_orbyx::platform::x11::testing::X11Harness;
using zelo_orbyx::platform::gnome::testing::GnomeHarness;
using zelo_orbyx::platform::kde::testing::KdeHarness;
using zelo_orbyx::platform::contract::SystemMonitor;
using namespace std::chrono_literals;
using zelo_orbyx::models::UsbDeviceInfo;

namespace {

// gtest builds a new fixture for each case, so each case starts with a harness and platform of its
// own and nothing plugged or registered carries over. The harness is a member and is therefore
// constructed before SetUp runs, even when the case is then skipped.
template<typename Harness>
class DisplayContract : public testing::Test {
protected:
    Harness harness;
    Platform& platform() { return harness.platform; }

    // A harness that needs programs this machine lacks says so, and its cases skip.
    void SetUp() override
    {
        // The function is optional: a harness without it compiles to an empty SetUp. A skip here
        // keeps the case body from running.
        if constexpr (requires { Harness::unavailable(); }) {
            if (auto why = Harness::unavailable())
                GTEST_SKIP() << *why;
        }
    }

    // A failed listing is recorded with EXPECT, because ASSERT works only in functions that return
    // void. The caller then gets an empty list, so a loop over it does nothing, but the case has
    // already failed.
    std::vector<DisplayFacts> displays()
    {
        auto listed = platform().displays->active_displays();
        EXPECT_TRUE(listed.ok()) << listed.error().message;
        return listed ? *listed : std::vector<DisplayFacts> {};
    }
};

// A typed suite is bound to one list of types, so cases that only some back ends can run need a
// fixture name of their own. These add nothing to the base. As the base depends on the template
// parameter, the cases must reach its members through this.
template<typename Harness>
class HotKeyContract : public DisplayContract<Harness> { };
template<typename Harness>
class MiddleButtonContract : public DisplayContract<Harness> { };
template<typename Harness>
class MachineContract : public DisplayContract<Harness> { };
template<typename Harness>
class RefusalContract : public DisplayContract<Harness> { };

// Every back end has displays. GNOME's hot key is that of any Wayland session, which nothing outside
// the hub can press on a headless Mutter; KDE's is KWin's, pressed through its fake input. The middle
// button of the Wayland sessions comes from the kernel's input devices, which the evdev suite serves
// through umockdev. The rest of the machine is tested against the Linux back ends by their own
// suites, which need their own stand-ins for the system (umockdev, a session bus).
using DisplayBackEnds = testing::Types<SimHarness, X11Harness, GnomeHarness, KdeHarness>;
using HotKeyBackEnds = testing::Types<SimHarness, X11Harness, KdeHarness>;
using MiddleButtonBackEnds = testing::Types<SimHarness, X11Harness>;
using MachineBackEnds = testing::Types<SimHarness>;
// The back ends whose harness can make the system refuse a virtual display.
using RefusingBackEnds = testing::Types<SimHarness, GnomeHarness>;
// Each case of a suite is compiled and run once for each type in its list, so a DisplayContract
// case runs four times and a MachineContract case once. The binding must come before the suite's
// first TYPED_TEST.
TYPED_TEST_SUITE(DisplayContract, DisplayBackEnds);
TYPED_TEST_SUITE(HotKeyContract, HotKeyBackEnds);
TYPED_TEST_SUITE(MiddleButtonContract, MiddleButtonBackEnds);
TYPED_TEST_SUITE(MachineContract, MachineBackEnds);
TYPED_TEST_SUITE(RefusalContract, RefusingBackEnds);

// With hi_dpi false, the cases expect the listed size in points to equal this width and height,
// 1920 by 1080.
virtual_display::VirtualDisplayConfig const contract_desk {
    .width = 1920, .height = 1080, .ppi = 110, .hi_dpi = false, .refresh_rate = 60, .name = "Contract Desk"
};

// The cases ask the harness for the registry id to expect instead of using 41 or 42 directly, so
// they hold even where a harness numbers devices in its own way.
UsbDeviceInfo const glasses { .registry_id = 41, .vendor_id = 0x3318, .product_id = 0x0424, .product_string = "Glasses" };
UsbDeviceInfo const keyboard { .registry_id = 42, .vendor_id = 0x046d, .product_id = 0xc31c, .product_string = std::nullopt };

}

TYPED_TEST(DisplayContract, display_list_has_distinct_nonzero_ids_usable_geometry_and_one_main_display)
{
    this->harness.plug_display(4000, 1280, 800);
    this->harness.wait_for_displays();
    auto const listed = this->displays();
    // The plugged display must come on top of at least one other. With a single entry, the checks
    // for distinct ids and for one main display would prove little.
    ASSERT_GE(listed.size(), 2u);
    std::set<uint32_t> ids;
    for (auto const& facts : listed) {
        EXPECT_NE(facts.id, 0u);
        // The set's insert reports false in second when the id is already there, which is how a
        // duplicate shows.
        EXPECT_TRUE(ids.insert(facts.id).second) << "id " << facts.id << " listed twice";
        EXPECT_GT(facts.points_wide, 0u);
        EXPECT_GT(facts.points_high, 0u);
        // A display may be listed without a screen; only when there is one must its scale be above
        // zero.
        if (facts.screen) {
            EXPECT_GT(facts.screen->scale_factor, 0);
        }
    }
    // Exactly one, so a list with no main display fails just as one with two does.
    EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [](auto const& facts) { return facts.is_main; }), 1);
}

TYPED_TEST(DisplayContract, the_list_is_what_the_system_itself_says_of_its_monitors)
{
    this->harness.plug_display(4000, 1280, 800);
    this->harness.wait_for_displays();
    // The facts are cut down to the fields SystemMonitor has: origin, size and the main flag. Ids,
    // names and scale play no part in this comparison.
    std::vector<SystemMonitor> listed;
    for (auto const& facts : this->displays())
        listed.push_back({ facts.origin_x, facts.origin_y, facts.points_wide, facts.points_high, facts.is_main });
    auto system = this->harness.system_monitors();
    // The two lists may come in different orders, so both are sorted by x and then y before they
    // are compared: (0, 0) comes before (0, 900), which comes before (1280, 0).
    auto const by_place = [](SystemMonitor const& a, SystemMonitor const& b) { return std::tie(a.x, a.y) < std::tie(b.x, b.y); };
    std::sort(listed.begin(), listed.end(), by_place);
    std::sort(system.begin(), system.end(), by_place);
    // Two empty lists would be equal, so the comparison below means something only if the system
    // reports a monitor.
    ASSERT_FALSE(system.empty());
    EXPECT_EQ(listed, system);
}

TYPED_TEST(DisplayContract, a_listed_display_is_found_by_id_and_at_its_origin)
{
    this->harness.plug_display(4000, 1280, 800);
    this->harness.wait_for_displays();
    for (auto const& facts : this->displays()) {
        auto const by_id = this->platform().displays->display(facts.id);
        ASSERT_TRUE(by_id.ok()) << by_id.error().message;
        // The whole record must match, not just the id, so the lookup may not work out any field
        // differently from the list.
        EXPECT_EQ(*by_id, facts);
        // The origin is the corner of the display's area, so a display must count its own left and
        // top edges as inside.
        auto const at_origin = this->platform().displays->displays_with_point(facts.origin_x, facts.origin_y);
        ASSERT_TRUE(at_origin.ok());
        // Other displays may hold the same point, so the id only has to be among the answers.
        EXPECT_NE(std::find(at_origin->begin(), at_origin->end(), facts.id), at_origin->end()) << "display " << facts.id;
    }
}

TYPED_TEST(DisplayContract, a_display_change_reaches_a_watcher_on_the_ui_thread_until_its_registration_goes)
{
    // The thread running the case plays the UI thread: the harness runs posted callbacks while the
    // case waits. That is also why the counter needs no lock.
    auto const ui_thread = std::this_thread::get_id();
    size_t changes = 0;
    auto watch = this->platform().displays->watch_changes([&] {
        EXPECT_EQ(std::this_thread::get_id(), ui_thread);
        ++changes;
    });
    ASSERT_TRUE(watch.ok()) << watch.error().message;
    this->harness.plug_display(4000, 1280, 800);
    this->harness.wait_for_displays();
    // At least one, not exactly one, since a single plug may be reported as several changes.
    EXPECT_GE(changes, 1u);

    // Giving up the registration must end the calls. The count is taken after the reset, and a
    // second display is plugged to show that it no longer moves.
    watch->reset();
    auto const seen = changes;
    this->harness.plug_display(6000, 1280, 800);
    this->harness.wait_for_displays();
    EXPECT_EQ(changes, seen);
}

TYPED_TEST(MachineContract, usb_watch_reports_only_changes_after_it_started_and_ends_with_its_registration)
{
    // Plugged before the watch starts, so its arrival must not be reported, although its later
    // removal must be.
    this->harness.plug_usb(keyboard);
    std::vector<UsbEvent> events;
    // This handler is not held to the UI thread, so the events are guarded. The mutex and the
    // vector are declared before the watch and so outlive it, as locals are destroyed in reverse
    // order.
    std::mutex mutex;
    auto watch = this->platform().usb->watch([&](UsbEvent event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    });
    ASSERT_TRUE(watch.ok()) << watch.error().message;
    this->harness.plug_usb(glasses);
    this->harness.unplug_usb(this->harness.registry_id_of(keyboard));
    this->harness.settle();

    auto const listed = this->platform().usb->list_devices();
    ASSERT_TRUE(listed.ok());
    // The keyboard came and went, so only the glasses are left. The list shows the present state,
    // while the events show the changes.
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().product_id, glasses.product_id);
    {
        // The lock is held only inside this block. Kept through the reset and settle below, it
        // would block a handler that wanted to add an event.
        std::lock_guard lock(mutex);
        // The glasses arriving and the keyboard leaving, in that order. A report of the keyboard's
        // earlier arrival would make three.
        ASSERT_EQ(events.size(), 2u);
        ASSERT_TRUE(std::holds_alternative<UsbAttached>(events[0]));
        EXPECT_EQ(std::get<UsbAttached>(events[0]).device.vendor_id, glasses.vendor_id);
        EXPECT_EQ(std::get<UsbAttached>(events[0]).device.product_string, glasses.product_string);
        ASSERT_TRUE(std::holds_alternative<UsbDetached>(events[1]));
        EXPECT_EQ(std::get<UsbDetached>(events[1]).registry_id, this->harness.registry_id_of(keyboard));
    }

    // The glasses are unplugged with no registration left, so the count must stay at two.
    watch->reset();
    this->harness.unplug_usb(this->harness.registry_id_of(glasses));
    this->harness.settle();
    std::lock_guard lock(mutex);
    EXPECT_EQ(events.size(), 2u);
}

TYPED_TEST(HotKeyContract, a_hot_key_reaches_its_handler_on_the_ui_thread_until_its_registration_goes)
{
    auto const ui_thread = std::this_thread::get_id();
    std::vector<HotKeyState> seen;
    auto registration = this->platform().hot_keys->register_hot_key(control_e, [&](HotKeyState state) {
        EXPECT_EQ(std::this_thread::get_id(), ui_thread);
        seen.push_back(state);
    });
    ASSERT_TRUE(registration.ok()) << registration.error().message;
    // While the first registration is held, the same combination must be refused, even to the same
    // program.
    EXPECT_FALSE(this->platform().hot_keys->register_hot_key(control_e, [](HotKeyState) { }).ok());

    this->harness.press(control_e);
    this->harness.settle();
    // One press by the harness is a full stroke, so the handler sees the key go down and come up,
    // once each and in that order.
    EXPECT_EQ(seen, (std::vector<HotKeyState> { HotKeyState::Pressed, HotKeyState::Released }));

    // After the reset another full stroke must add nothing to the two states already seen.
    registration->reset();
    this->harness.press(control_e);
    this->harness.settle();
    EXPECT_EQ(seen.size(), 2u);
    // Once given back, the combination can be taken again.
    EXPECT_TRUE(this->platform().hot_keys->register_hot_key(control_e, [](HotKeyState) { }).ok());
}

TYPED_TEST(MiddleButtonContract, a_middle_click_anywhere_reaches_the_watch_as_a_press_and_a_release_and_other_buttons_do_not)
{
    using input_handler::ButtonEvent;
    using input_handler::ButtonTransition;
    // Events come through a channel, not a callback: the watch takes the sending end and the case
    // reads the other.
    auto [sender, receiver] = zo::runtime::channel<ButtonEvent>();
    auto watch = this->platform().middle_button->watch(std::move(sender));
    ASSERT_TRUE(watch.ok()) << watch.error().message;
    // A click made before the watch is listening could be missed, so the harness waits for that
    // first.
    this->harness.wait_until_watching();

    // The other buttons go first on purpose. If one got through, it would be the first event
    // received and the comparison with the middle press would fail.
    this->harness.click_left_and_right();
    this->harness.click_middle();
    // The wait has a limit, so a missing event fails the comparison below instead of hanging the
    // case.
    auto const press = receiver.recv_blocking_for(5s);
    auto const release = receiver.recv_blocking_for(5s);
    EXPECT_EQ(press, (ButtonEvent { ButtonTransition::Pressed, input_handler::middle_button }));
    EXPECT_EQ(release, (ButtonEvent { ButtonTransition::Released, input_handler::middle_button }));
    this->harness.settle();
    // After the press and the release the channel must be empty, which rules out repeats and late
    // events from other buttons.
    EXPECT_FALSE(receiver.try_recv().has_value());
}

TYPED_TEST(DisplayContract, a_virtual_display_is_listed_after_it_is_made_and_gone_after_it_is_removed)
{
    // A harness that has this function cannot offer virtual displays; it returns the reason, and
    // the case stops here.
    if constexpr (requires { TypeParam::no_virtual_displays(); })
        GTEST_SKIP() << TypeParam::no_virtual_displays();
    // The harness may have displays of its own, so the case compares counts with this one and not
    // with fixed numbers.
    auto const before = this->displays().size();
    auto [sender, receiver] = zo::runtime::channel<virtual_display::VirtualDisplayEvent>();
    // The case drives the worker by hand: one handle_event call deals with the one request just
    // sent, on this thread. The reply is therefore there at once, and try_recv is enough.
    virtual_display::VirtualDisplayManager worker(std::move(receiver), this->platform().virtual_displays, [](std::string_view) { });
    auto [reply, response] = zo::runtime::oneshot<std::optional<uint32_t>>();
    ASSERT_TRUE(sender.send(virtual_display::CreateDisplay { contract_desk, std::move(reply) }));
    ASSERT_TRUE(worker.handle_event());
    auto const id = response.try_recv();
    // There are two levels of optional: the outer one says whether the worker answered, the inner
    // one whether a display was made. Both must hold before the id is read as **id.
    ASSERT_TRUE(id && *id);

    this->harness.wait_for_displays();
    auto const listed = this->displays();
    ASSERT_EQ(listed.size(), before + 1);
    auto const made = std::find_if(listed.begin(), listed.end(), [&](auto const& facts) { return facts.id == **id; });
    ASSERT_NE(made, listed.end());
    EXPECT_EQ(made->points_wide, 1920u);
    EXPECT_EQ(made->points_high, 1080u);

    // Removal goes by the id the creation returned and through the same worker. It has no reply,
    // so the list is what shows that it happened.
    ASSERT_TRUE(sender.send(virtual_display::RemoveDisplay { **id }));
    ASSERT_TRUE(worker.handle_event());
    this->harness.wait_for_displays();
    EXPECT_EQ(this->displays().size(), before);
}

// A refusal is no display this time: nothing is listed for it, the worker goes on, and the next
// request the system takes is made.
TYPED_TEST(RefusalContract, a_refused_virtual_display_is_no_display_and_the_next_one_is_made)
{
    // The full facts are kept, not just their number, so a refusal that disturbed an existing
    // display would show as well.
    auto const before = this->displays();
    auto [sender, receiver] = zo::runtime::channel<virtual_display::VirtualDisplayEvent>();
    virtual_display::VirtualDisplayManager worker(std::move(receiver), this->platform().virtual_displays, [](std::string_view) { });
    // Sends one request, has the worker handle it, and returns the new id or nothing.
    auto ask = [&](virtual_display::VirtualDisplayConfig const& config) {
        auto [reply, response] = zo::runtime::oneshot<std::optional<uint32_t>>();
        EXPECT_TRUE(sender.send(virtual_display::CreateDisplay { config, std::move(reply) }));
        EXPECT_TRUE(worker.handle_event());
        auto const answer = response.try_recv();
        EXPECT_TRUE(answer.has_value()) << "the worker gave no answer";
        // No answer and a refusal both come back as nothing here; the check above is what tells
        // them apart.
        return answer.value_or(std::nullopt);
    };

    // The harness turns the ordinary request into one its system will refuse, since what is
    // refused differs between back ends.
    EXPECT_EQ(ask(this->harness.refused_request(contract_desk)), std::nullopt);
    this->harness.stop_refusing();
    this->harness.wait_for_displays();
    EXPECT_EQ(this->displays(), before);
    // One refusal must not mark the whole facility as unavailable, or later requests would have no
    // chance.
    EXPECT_FALSE(this->platform().virtual_displays->unavailable());

    auto const made = ask(contract_desk);
    ASSERT_TRUE(made);
    this->harness.wait_for_displays();
    EXPECT_EQ(this->displays().size(), before.size() + 1);
}

TYPED_TEST(DisplayContract, permission_looks_agree_with_what_requests_answered)
{
    auto& permissions = *this->platform().permissions;
    bool const capture = permissions.screen_capture_preflight();
    // Looking must not change the answer, so two looks in a row have to agree.
    EXPECT_EQ(permissions.screen_capture_preflight(), capture);
    // Only a granted request is followed up. A denial is a valid answer, so the case passes on
    // systems that grant nothing.
    if (permissions.screen_capture_request()) {
        EXPECT_TRUE(permissions.screen_capture_preflight());
    }
    bool const trusted = permissions.accessibility_trusted();
    EXPECT_EQ(permissions.accessibility_trusted(), trusted);
    if (permissions.accessibility_request()) {
        EXPECT_TRUE(permissions.accessibility_trusted());
    }
}

TYPED_TEST(MachineContract, tray_clicks_reach_the_handler_on_the_ui_thread_once_the_icon_exists)
{
    std::vector<TrayEvent> seen;
    this->platform().tray->set_event_handler([&](TrayEvent event) { seen.push_back(event); });
    // An icon needs four bytes a pixel: 2 by 2 takes 16 and only 4 are given, so it is refused.
    // The 1 by 1 icon below needs exactly those 4.
    EXPECT_FALSE(this->platform().tray->create_icon({ 2, 2, { 0, 0, 0, 255 } }).ok());
    ASSERT_TRUE(this->platform().tray->create_icon({ 1, 1, { 0, 0, 0, 255 } }).ok());
    this->harness.click_tray(100, 12);
    this->harness.settle();
    // The handler was set before the icon existed and must still get the click, once, with its
    // position unchanged.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, TrayEventKind::Click);
    EXPECT_EQ(seen[0].x, 100);
    EXPECT_EQ(seen[0].y, 12);
}

TYPED_TEST(MachineContract, a_dialog_closes_with_the_button_pressed_and_one_without_buttons_is_refused)
{
    std::vector<DialogAnswer> answers;
    MessageDialog const dialog { "Update Available", "Please update", DialogLevel::Info, { "Update" } };
    // Such a dialog could never be answered by a button, so show itself must fail and not leave
    // the caller waiting.
    EXPECT_FALSE(this->platform().dialogs->show({ "Empty", "No buttons", DialogLevel::Info, {} }, [](DialogAnswer) { }).ok());
    ASSERT_TRUE(this->platform().dialogs->show(dialog, [&](DialogAnswer answer) { answers.push_back(std::move(answer)); }).ok());
    this->harness.answer_dialog("Update");
    this->harness.settle();
    // The answer carries the text of the button pressed and must arrive exactly once.
    EXPECT_EQ(answers, std::vector<DialogAnswer> { std::string("Update") });
}

TYPED_TEST(MachineContract, the_opener_takes_web_addresses_and_refuses_everything_else_before_the_system_sees_it)
{
    auto& opener = *this->platform().opener;
    EXPECT_TRUE(opener.open_url("https://zelo.example/contact").ok());
    // The second entry holds a proper address after an option, so the scheme must stand at the
    // very start. The last has the right scheme but a space in its path.
    for (std::string_view refused : { "file:///etc/passwd", "-x https://zelo.example", "javascript:alert(1)", "https://zelo.example/a b" })
        EXPECT_FALSE(opener.open_url(refused).ok()) << refused;
}
