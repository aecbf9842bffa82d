#pragma once

// The simulated machine's harness for the contract suite (tests/contract_test.cpp).

#include <platform/tests/system_monitor.hpp>
#include <platform/sim/sim_platform.hpp>
#include <platform/sim/sim_machine.hpp>

#include <runtime/background.hpp>
#include <runtime/manual_executor.hpp>

#include <gtest/gtest.h>

#include <chrono>

namespace zelo_orbyx::platform::sim::testing {

using namespace std::chrono_literals;
using models::UsbDeviceInfo;

// The simulated machine, driven through its own script functions.
class SimHarness {
public:
    SimHarness()
    {
        auto made = sim::create_sim_platform(ui, background, {});
        EXPECT_TRUE(made.ok()) << made.error().message;
        platform = std::move(*made);
        machine = sim::machine_of(platform);
    }
    ~SimHarness() { machine->event_tap()->stop_run_loops(); }

    // Lets whatever the back end posted reach its handlers on the UI thread.
    void settle() { ui.run_until_idle(); }
    // Long enough for a new display to show up in the list.
    void wait_for_displays() { ui.advance(5s); }

    void plug_display(int x, uint32_t width, uint32_t height)
    {
        DisplayFacts facts;
        facts.id = ++m_next_id;
        facts.origin_x = x;
        facts.points_wide = width;
        facts.points_high = height;
        facts.screen = DisplayFacts::Screen { .scale_factor = 1.0, .localized_name = "Plugged" };
        ASSERT_TRUE(machine->add_display(facts).ok());
    }
    void plug_usb(UsbDeviceInfo const& device) { ASSERT_TRUE(machine->plug_usb(device).ok()); }
    void unplug_usb(uint64_t registry_id) { ASSERT_TRUE(machine->unplug_usb(registry_id).ok()); }
    void press(HotKey key)
    {
        machine->press_hot_key(key, HotKeyState::Pressed);
        machine->press_hot_key(key, HotKeyState::Released);
    }
    void click_middle() { machine->click_middle(); }
    void click_left_and_right()
    {
        machine->click_button(0);
        machine->click_button(1);
    }
    // The tap is made on its own thread; clicks before its run loop runs would find nobody.
    void wait_until_watching() { ASSERT_TRUE(machine->event_tap()->wait_running(5s)); }
    void click_tray(double x, double y) { ASSERT_TRUE(machine->click_tray({ .kind = TrayEventKind::Click, .x = x, .y = y }).ok()); }
    void answer_dialog(std::string const& button) { machine->answer_dialog(button); }
    // The machine refuses the settings of the next virtual displays until stop_refusing.
    virtual_display::VirtualDisplayConfig refused_request(virtual_display::VirtualDisplayConfig sensible)
    {
        machine->virtual_display_ops()->set_settings_refused(true);
        return sensible;
    }
    void stop_refusing() { machine->virtual_display_ops()->set_settings_refused(false); }
    std::vector<contract::SystemMonitor> system_monitors() const
    {
        std::vector<contract::SystemMonitor> monitors;
        for (auto const& facts : machine->physical_displays())
            monitors.push_back({ facts.origin_x, facts.origin_y, facts.points_wide, facts.points_high, facts.is_main });
        return monitors;
    }
    // The registry id the back end gives a device plugged as `device`.
    uint64_t registry_id_of(UsbDeviceInfo const& device) { return device.registry_id; }

    zo::runtime::ManualExecutor ui;
    zo::runtime::BackgroundRuntime background { 1 };
    Platform platform;

private:
    std::shared_ptr<sim::SimMachine> machine;
    uint32_t m_next_id { 100 };
};

}
