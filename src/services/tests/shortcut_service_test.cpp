#include <services/shortcut_service.hpp>

#include <platform/event_tap_middle_button.hpp>
#include <platform/sim/sim_machine.hpp>
#include <runtime/manual_executor.hpp>
#include <zo/log_capture.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace zelo_orbyx;
using namespace std::chrono_literals;
using services::ShortcutMessage;
using zo::log::Level;

namespace {

constexpr auto patience = 5s;

struct Shortcuts : testing::Test {
    zo::log::ScopedCapture logs;
    zo::runtime::ManualExecutor ui;
    std::shared_ptr<platform::sim::SimMachine> machine = platform::sim::SimMachine::create(ui);
    services::ShortcutService service { std::make_shared<platform::EventTapMiddleButton>(machine->event_tap()), ui };
    std::pair<services::ShortcutSender, zo::runtime::Receiver<ShortcutMessage>> listener = zo::runtime::channel<ShortcutMessage>();

    ~Shortcuts() override
    {
        // Ends the event-tap thread. Its last line is waited for, so that no thread logs while the
        // capture goes away.
        bool const running = machine->event_tap()->running_loops() > 0;
        machine->event_tap()->stop_run_loops();
        auto const deadline = std::chrono::steady_clock::now() + patience;
        while (running && !logs.contains(Level::Info, "Run loop ended") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    }

    // The button events come from the tap's thread and are passed on by the service's task on `ui`.
    bool message_arrives(zo::runtime::Receiver<ShortcutMessage>& receiver)
    {
        bool arrived = false;
        ui.run_until([&] { return arrived = receiver.try_recv().has_value(); }, patience);
        return arrived;
    }

    void install_and_wait_for_the_tap()
    {
        service.set_listener(listener.first);
        ASSERT_TRUE(machine->event_tap()->wait_running(patience));
    }
};

}

TEST_F(Shortcuts, a_middle_click_sends_one_message_on_release_and_still_reaches_the_system)
{
    install_and_wait_for_the_tap();
    machine->click_middle();
    ASSERT_TRUE(message_arrives(listener.second));
    // The press came first, so a message from it would be here already.
    EXPECT_FALSE(listener.second.try_recv().has_value());
    ASSERT_TRUE(machine->event_tap()->wait_delivered(2, patience));
    EXPECT_EQ(machine->event_tap()->delivered().at(1).button_number, 2);
    EXPECT_EQ(logs.messages(Level::Info),
        (std::vector<std::string> { "Starting Shortcut Service", "Event tap created successfully", "Run loop source added" }));
}

TEST_F(Shortcuts, other_buttons_send_nothing_and_pass_through_unchanged)
{
    install_and_wait_for_the_tap();
    for (int64_t button : { 0, 1, 3, 4 })
        machine->click_button(button);
    machine->click_middle();
    ASSERT_TRUE(message_arrives(listener.second));
    EXPECT_FALSE(listener.second.try_recv().has_value());
    ASSERT_TRUE(machine->event_tap()->wait_delivered(10, patience));
    auto const delivered = machine->event_tap()->delivered();
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(delivered[i].button_number, static_cast<int64_t>(std::vector<int64_t> { 0, 1, 3, 4 }[i / 2]));
}

TEST_F(Shortcuts, a_second_listener_starts_nothing_more_and_takes_the_messages)
{
    install_and_wait_for_the_tap();
    auto [second, second_receiver] = zo::runtime::channel<ShortcutMessage>();
    service.set_listener(second);
    machine->click_middle();
    ASSERT_TRUE(message_arrives(second_receiver));
    EXPECT_FALSE(listener.second.try_recv().has_value());
    EXPECT_EQ(machine->event_tap()->taps().size(), 1u);
    EXPECT_EQ(logs.count("Starting Shortcut Service"), 1u);
}

TEST_F(Shortcuts, nothing_is_captured_before_a_listener_is_installed)
{
    EXPECT_FALSE(service.started());
    EXPECT_TRUE(machine->event_tap()->taps().empty());
    EXPECT_EQ(machine->event_tap()->running_loops(), 0u);
    EXPECT_TRUE(machine->registered_hot_keys().empty());
    machine->click_middle();
    EXPECT_EQ(machine->event_tap()->delivered().size(), 2u);
}

TEST_F(Shortcuts, control_e_sends_two_messages_per_stroke_until_unregistered)
{
    auto registration = services::register_keyboard_shortcut(*machine, listener.first);
    ASSERT_TRUE(registration.ok());
    EXPECT_EQ(machine->registered_hot_keys(), std::vector<platform::HotKey> { platform::control_e });
    machine->press_hot_key(platform::control_e, platform::HotKeyState::Pressed);
    machine->press_hot_key(platform::control_e, platform::HotKeyState::Released);
    ui.run_until_idle();
    EXPECT_TRUE(listener.second.try_recv().has_value());
    EXPECT_TRUE(listener.second.try_recv().has_value());
    EXPECT_FALSE(listener.second.try_recv().has_value());
    EXPECT_EQ(logs.count("KeyboardShortcut called Called"), 2u);

    registration->reset();
    EXPECT_EQ(machine->press_hot_key(platform::control_e, platform::HotKeyState::Pressed), 0u);
    ui.run_until_idle();
    EXPECT_FALSE(listener.second.try_recv().has_value());
}

TEST_F(Shortcuts, without_accessibility_the_tap_fails_once_and_only_the_keyboard_works)
{
    machine->set_permission(platform::sim::Permission::Accessibility, platform::sim::PermissionAnswer::Refused);
    auto registration = services::register_keyboard_shortcut(*machine, listener.first);
    ASSERT_TRUE(registration.ok());
    service.set_listener(listener.first);

    auto const refused = "Failed to create event tap - this may be due to missing accessibility permissions or app being in background";
    auto const deadline = std::chrono::steady_clock::now() + patience;
    while (!logs.contains(Level::Error, refused) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(logs.messages(Level::Error), std::vector<std::string> { refused });

    machine->click_middle();
    machine->press_hot_key(platform::control_e, platform::HotKeyState::Pressed);
    ui.run_until_idle();
    ASSERT_TRUE(listener.second.try_recv().has_value());
    EXPECT_FALSE(listener.second.try_recv().has_value());
    EXPECT_EQ(machine->event_tap()->delivered().size(), 2u);
}
