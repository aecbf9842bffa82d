// The X11 hot key and middle-button watch against a private X server, with keys and clicks made
// through XTest: what the shared contract cannot ask of every back end.

#include <tests/x11/x_server.hpp>
#include <platform/x11/x11_input.hpp>

#include <runtime/manual_executor.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace zelo_orbyx::platform;
using namespace std::chrono_literals;
using input_handler::ButtonEvent;
using input_handler::ButtonTransition;

namespace {

struct X11Input : testing::Test {
    zo::testing::XServer server;
    zo::runtime::ManualExecutor ui;
    x11::X11HotKeys hot_keys { ui };

    // Events come from the watch's thread: let them arrive, then run what they posted.
    void settle()
    {
        for (int round = 0; round < 10; ++round) {
            std::this_thread::sleep_for(30ms);
            ui.run_until_idle();
        }
    }
};

}

TEST_F(X11Input, control_e_is_heard_whatever_the_lock_keys_say)
{
    std::vector<HotKeyState> seen;
    auto registration = hot_keys.register_hot_key(control_e, [&](HotKeyState state) { seen.push_back(state); });
    ASSERT_TRUE(registration.ok()) << registration.error().message;

    struct Case {
        char const* locks;
        unsigned mask;
    };
    for (auto const& [locks, mask] : { Case { "none", 0 }, Case { "Caps Lock", LockMask }, Case { "Num Lock", Mod2Mask },
             Case { "Caps Lock and Num Lock", LockMask | Mod2Mask } }) {
        seen.clear();
        server.lock_modifiers(mask);
        server.type({ XK_Control_L, XK_e });
        settle();
        EXPECT_EQ(seen, (std::vector<HotKeyState> { HotKeyState::Pressed, HotKeyState::Released })) << "with " << locks << " on";
    }

    // E alone, or with another modifier as well, is not the combination.
    seen.clear();
    server.lock_modifiers(0);
    server.type({ XK_e });
    server.type({ XK_Control_L, XK_Shift_L, XK_e });
    settle();
    EXPECT_TRUE(seen.empty());
}

TEST_F(X11Input, a_combination_another_program_holds_is_refused_by_name_until_it_lets_go)
{
    ::Display* other = XOpenDisplay(server.display().c_str());
    ASSERT_NE(other, nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XK_e), ControlMask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    auto refused = hot_keys.register_hot_key(control_e, [](HotKeyState) { });
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("Control+E"), std::string::npos) << refused.error().message;

    XCloseDisplay(other);
    std::vector<HotKeyState> seen;
    auto taken = hot_keys.register_hot_key(control_e, [&](HotKeyState state) { seen.push_back(state); });
    ASSERT_TRUE(taken.ok()) << taken.error().message;
    // The refused attempt left none of its grabs behind that could swallow the key.
    server.type({ XK_Control_L, XK_e });
    settle();
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(X11Input, a_middle_press_is_reported_before_its_release_and_the_watch_ends_with_its_registration)
{
    x11::X11MiddleButton middle;
    auto [sender, receiver] = zo::runtime::channel<ButtonEvent>();
    auto watch = middle.watch(std::move(sender));
    ASSERT_TRUE(watch.ok()) << watch.error().message;

    // Held down: the press is there at once, no release follows until the button comes up.
    server.press_button(2, true);
    EXPECT_EQ(receiver.recv_blocking_for(5s), (ButtonEvent { ButtonTransition::Pressed, input_handler::middle_button }));
    settle();
    EXPECT_FALSE(receiver.try_recv().has_value());
    server.press_button(2, false);
    EXPECT_EQ(receiver.recv_blocking_for(5s), (ButtonEvent { ButtonTransition::Released, input_handler::middle_button }));

    // The wheel turns buttons 4 and 5, which are not the middle button.
    server.click(4);
    server.click(5);
    settle();
    EXPECT_FALSE(receiver.try_recv().has_value());

    // Gone with its registration: the thread has ended and dropped the sender, so a reader's loop ends.
    watch->reset();
    EXPECT_TRUE(receiver.is_ended());
}
