#include <services/auth_service.hpp>

#include <platform/sim/sim_machine.hpp>
#include <runtime/manual_executor.hpp>
#include <zo/log_capture.hpp>

#include <gtest/gtest.h>

using namespace zelo_orbyx;
using platform::sim::Permission;
using platform::sim::PermissionAnswer;
using zo::log::Level;

TEST(AuthService, the_gate_opens_only_for_a_cleared_flag_and_both_permissions)
{
    struct {
        bool has_opened_first_time;
        bool recording, accessibility;
        bool home;
        std::vector<std::string> errors;
    } const cases[] = {
        { false, true, true, true, {} },
        { true, true, true, false, {} },
        { false, false, true, false, { "Recording permission not granted" } },
        { false, true, false, false, { "Accessibility permission not granted" } },
        { false, false, false, false, { "Recording permission not granted" } },
        { true, false, false, false, {} },
    };
    for (auto const& c : cases) {
        zo::log::ScopedCapture logs;
        zo::runtime::ManualExecutor ui;
        auto machine = platform::sim::SimMachine::create(ui);
        machine->set_permission(Permission::ScreenRecording, c.recording ? PermissionAnswer::Granted : PermissionAnswer::Refused);
        machine->set_permission(Permission::Accessibility, c.accessibility ? PermissionAnswer::Granted : PermissionAnswer::Refused);
        services::AuthService auth(machine, zo::ui::Signal<bool>(c.has_opened_first_time));
        EXPECT_EQ(auth.can_go_to_home(), c.home);
        EXPECT_EQ(logs.messages(Level::Error), c.errors);
        // Looking never asks the user.
        EXPECT_EQ(machine->prompts_shown(Permission::ScreenRecording), 0u);
        EXPECT_EQ(machine->prompts_shown(Permission::Accessibility), 0u);
    }
}

TEST(AuthService, continue_clears_the_flag_through_the_entry)
{
    zo::runtime::ManualExecutor ui;
    auto machine = platform::sim::SimMachine::create(ui);
    zo::ui::Signal<bool> entry(true);
    services::AuthService auth(machine, entry);
    EXPECT_FALSE(auth.can_go_to_home());
    auth.set_has_opened_first_time(false);
    EXPECT_FALSE(entry.peek());
    EXPECT_TRUE(auth.can_go_to_home());
}

TEST(AuthService, requests_may_prompt_and_report_the_answer)
{
    zo::runtime::ManualExecutor ui;
    auto machine = platform::sim::SimMachine::create(ui);
    machine->set_permission(Permission::ScreenRecording, PermissionAnswer::Refused);
    machine->set_permission(Permission::Accessibility, PermissionAnswer::GrantedAfterPrompt);

    EXPECT_FALSE(services::screen_recording_granted(*machine));
    EXPECT_FALSE(services::request_screen_recording(*machine));
    EXPECT_FALSE(services::request_screen_recording(*machine));
    EXPECT_EQ(machine->prompts_shown(Permission::ScreenRecording), 2u);

    EXPECT_FALSE(services::accessibility_granted(*machine));
    EXPECT_TRUE(services::request_permission(*machine));
    EXPECT_TRUE(services::accessibility_granted(*machine));
    EXPECT_EQ(machine->prompts_shown(Permission::Accessibility), 1u);
}
