#include <input_handler/event_tap_sim.hpp>
#include <input_handler/mac_capture.hpp>

#include <zo/log_capture.hpp>

#include <gtest/gtest.h>

using namespace input_handler;
using namespace std::chrono_literals;
using zo::log::Level;

namespace {

constexpr auto patience = 5s;

}

TEST(MiddleButtonCallback, reports_only_the_middle_button_and_returns_every_event_unchanged)
{
    struct {
        uint32_t type;
        int64_t button;
        std::optional<ButtonTransition> reported;
    } const cases[] = {
        { event_type::other_mouse_down, 2, ButtonTransition::Pressed },
        { event_type::other_mouse_up, 2, ButtonTransition::Released },
        { event_type::other_mouse_down, 3, std::nullopt },
        { event_type::other_mouse_up, 4, std::nullopt },
        { event_type::left_mouse_down, 2, std::nullopt },
        { event_type::right_mouse_up, 2, std::nullopt },
        { event_type::tap_disabled_by_timeout, 2, std::nullopt },
    };
    for (auto const& c : cases) {
        auto [sender, receiver] = zo::runtime::channel<ButtonEvent>();
        TapEvent const event { .id = 77, .type = c.type, .button_number = c.button };
        EXPECT_EQ(mac_capture::middle_button_callback(c.type, event, sender), event);
        auto sent = receiver.try_recv();
        if (c.reported) {
            ASSERT_TRUE(sent.has_value()) << c.type;
            EXPECT_EQ(*sent, (ButtonEvent { *c.reported, 2 }));
        } else {
            EXPECT_FALSE(sent.has_value()) << c.type << " button " << c.button;
        }
    }
}

TEST(MiddleButtonCallback, a_closed_channel_is_ignored)
{
    auto [sender, receiver] = zo::runtime::channel<ButtonEvent>();
    { auto gone = std::move(receiver); }
    TapEvent const event { .id = 1, .type = event_type::other_mouse_up, .button_number = 2 };
    EXPECT_EQ(mac_capture::middle_button_callback(event.type, event, sender), event);
}

TEST(ListenMiddleButton, an_active_session_tap_reports_middle_clicks_and_lets_every_event_through)
{
    zo::log::ScopedCapture logs;
    auto system = SimEventTapBackend::create();
    auto [sender, receiver] = zo::runtime::channel<ButtonEvent>();
    mac_capture::listen_middle_button(system, std::move(sender));
    ASSERT_TRUE(system->wait_running(patience));

    auto const taps = system->taps();
    ASSERT_EQ(taps.size(), 1u);
    EXPECT_EQ(taps[0].location, TapLocation::Session);
    EXPECT_EQ(taps[0].placement, TapPlacement::HeadInsert);
    EXPECT_EQ(taps[0].option, TapOption::Default);
    EXPECT_EQ(taps[0].event_mask, 0x6000000u);

    std::vector<TapEvent> posted;
    for (int64_t button : { 0, 1, 3, 2 }) {
        posted.push_back(system->post_button(ButtonTransition::Pressed, button));
        posted.push_back(system->post_button(ButtonTransition::Released, button));
    }
    ASSERT_TRUE(system->wait_delivered(posted.size(), patience));
    EXPECT_EQ(system->delivered(), posted);

    auto first = receiver.recv_blocking_for(patience);
    auto second = receiver.recv_blocking_for(patience);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, (ButtonEvent { ButtonTransition::Pressed, 2 }));
    EXPECT_EQ(*second, (ButtonEvent { ButtonTransition::Released, 2 }));
    EXPECT_FALSE(receiver.try_recv().has_value());

    system->stop_run_loops();
    // The thread ends with its run loop and drops the sender.
    EXPECT_EQ(receiver.recv_blocking_for(patience), std::nullopt);
    EXPECT_TRUE(receiver.is_ended());
    EXPECT_EQ(logs.messages(Level::Info),
        (std::vector<std::string> { "Event tap created successfully", "Run loop source added", "Run loop ended" }));
    EXPECT_TRUE(system->taps().at(0).released);
}

TEST(ListenMiddleButton, a_refused_tap_or_source_is_logged_and_the_thread_ends)
{
    struct {
        void (SimEventTapBackend::*refuse)(bool);
        std::string_view error;
        size_t taps;
    } const cases[] = {
        { &SimEventTapBackend::set_tap_refused,
            "Failed to create event tap - this may be due to missing accessibility permissions or app being in background", 0 },
        { &SimEventTapBackend::set_source_refused, "Failed to create run loop source", 1 },
    };
    for (auto const& c : cases) {
        zo::log::ScopedCapture logs;
        auto system = SimEventTapBackend::create();
        ((*system).*c.refuse)(true);
        auto [sender, receiver] = zo::runtime::channel<ButtonEvent>();
        mac_capture::listen_middle_button(system, std::move(sender));
        EXPECT_EQ(receiver.recv_blocking_for(patience), std::nullopt);
        EXPECT_TRUE(receiver.is_ended());
        EXPECT_EQ(logs.messages(Level::Error), std::vector<std::string> { std::string(c.error) });
        auto const taps = system->taps();
        ASSERT_EQ(taps.size(), c.taps);
        if (c.taps) {
            EXPECT_TRUE(taps[0].released);
        }

        // Clicks still reach the applications.
        system->post_button(ButtonTransition::Released, 2);
        EXPECT_EQ(system->delivered().size(), 1u);
    }
}
