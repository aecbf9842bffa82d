#include <services/display_service.hpp>

#include <platform/sim/sim_machine.hpp>
#include <platform/sim/sim_platform.hpp>
#include <runtime/manual_executor.hpp>
#include <zo/log_capture.hpp>

#include <virtual_display/class_sequence.hpp>
#include <virtual_display/virtual_display.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace zelo_orbyx;
using namespace std::chrono_literals;
using services::DisplayService;
using zo::log::Level;

namespace {

virtual_display::VirtualDisplayConfig config()
{
    return { .width = 2560, .height = 1440, .ppi = 110, .hi_dpi = false, .refresh_rate = 60, .name = "Zelo Desk" };
}

zo::runtime::Task add(zo::runtime::Shared<DisplayService> service, zo::runtime::BackgroundRuntime& background,
    std::optional<zo::Result<uint32_t>>& out)
{
    auto result = co_await DisplayService::add_virtual_display(service, config(), background);
    out.emplace(std::move(result));
}

struct Displays : testing::Test {
    zo::log::ScopedCapture logs;
    zo::runtime::ManualExecutor ui;
    zo::runtime::BackgroundRuntime background { 2 };
    std::shared_ptr<platform::sim::SimMachine> machine = platform::sim::SimMachine::create(ui);
    std::thread worker;
    std::optional<zo::runtime::Shared<DisplayService>> service;
    zo::runtime::TaskScope scope;
    std::optional<zo::Result<uint32_t>> result;
    zo::runtime::TimePoint started;

    Displays()
    {
        platform::DisplayFacts panel;
        panel.id = 1;
        panel.points_wide = 1512;
        panel.points_high = 982;
        EXPECT_TRUE(machine->add_display(panel).ok());

        auto [sender, receiver] = zo::runtime::channel<virtual_display::VirtualDisplayEvent>();
        worker = std::thread([receiver = std::move(receiver), ops = machine->virtual_display_ops()]() mutable {
            virtual_display::VirtualDisplayManager(std::move(receiver), std::make_shared<virtual_display::ClassSequence>(ops), [](std::string_view) { }).run();
        });
        service.emplace(DisplayService(virtual_display::VirtualDisplay(std::move(sender)), machine));
    }
    ~Displays() override
    {
        scope.cancel_all();
        service.reset();
        worker.join();
        background.stop();
    }

    // Starts the addition and runs it until it completes or waits for its first timer.
    void start()
    {
        started = ui.now();
        scope.spawn(ui, add(*service, background, result));
        ASSERT_TRUE(ui.run_until([&] { return result.has_value() || ui.next_timer().has_value(); }, 5s));
    }
    // Lets virtual time pass a second at a time until the addition completes.
    void finish()
    {
        for (int second = 0; second < 10 && !result; ++second)
            ui.advance(1s);
        ASSERT_TRUE(result.has_value());
    }
    zo::runtime::Duration elapsed() const { return ui.now() - started; }
};

}

TEST_F(Displays, the_display_is_checked_for_up_to_five_times_a_second_apart)
{
    struct {
        zo::runtime::Duration appears_after;
        zo::runtime::Duration completes_after;
        bool added;
    } const cases[] = {
        { 0s, 0s, true },
        { 2s, 2s, true },
        { 1500ms, 2s, true },
        { 4s, 4s, true },
        { 5s, 5s, false },
    };
    for (auto const& c : cases) {
        result.reset();
        machine->set_virtual_display_delay(c.appears_after);
        start();
        finish();
        EXPECT_EQ(elapsed(), c.completes_after) << c.appears_after.count();
        ASSERT_EQ(result->ok(), c.added) << c.appears_after.count();
        if (!c.added) {
            EXPECT_EQ(result->error().message, "Failed to add virtual display");
        }
    }
    // A display never seen in time is left in place.
    EXPECT_EQ(machine->virtual_displays().size(), 5u);
}

TEST_F(Displays, a_display_listed_at_once_completes_without_waiting_and_logs_each_step)
{
    machine->set_virtual_display_delay(0s);
    start();
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->ok());
    EXPECT_EQ(**result, 2u);
    EXPECT_EQ(elapsed(), 0s);
    EXPECT_FALSE(ui.next_timer().has_value());
    EXPECT_EQ(logs.messages(Level::Info),
        (std::vector<std::string> { "Adding Virtual Display...", "Create Display: Ok(Some(2))", "Added 2", "Display Added" }));
}

TEST_F(Displays, a_display_listed_from_the_third_check_completes_after_two_seconds)
{
    machine->set_virtual_display_delay(2s);
    start();
    ui.advance(1s);
    EXPECT_FALSE(result.has_value());
    ui.advance(1s);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->value(), 2u);
    EXPECT_EQ(elapsed(), 2s);
}

TEST_F(Displays, when_the_worker_makes_no_display_the_addition_fails_at_once)
{
    machine->virtual_display_ops()->set_display_is_null(true);
    start();
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->ok());
    EXPECT_EQ(elapsed(), 0s);
    EXPECT_TRUE(logs.contains(Level::Info, "Create Display: Ok(None)"));
    for (auto const& message : logs.messages())
        EXPECT_NE(message.rfind("Added ", 0), 0u) << message;
}

TEST_F(Displays, a_removal_during_the_waits_proceeds_at_once)
{
    machine->set_virtual_display_delay(3s);
    start();
    ASSERT_FALSE(result.has_value());

    // From another thread, so that a lock held across the wait shows as a failure, not a hang.
    auto removed = std::make_shared<std::atomic<bool>>(false);
    std::thread([service = *service, removed] {
        service.write()->remove_virtual_display(2);
        *removed = true;
    }).detach();
    auto const deadline = std::chrono::steady_clock::now() + 5s;
    while (!*removed && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(*removed);
    EXPECT_TRUE(logs.contains(Level::Info, "Remove Display: Ok(())"));

    // The worker removes the display on its own thread; once it has, the checks never see it.
    while (!machine->virtual_displays().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(machine->virtual_displays().empty());
    finish();
    EXPECT_FALSE(result->ok());
}

TEST_F(Displays, removal_logs_its_outcome_even_for_an_unknown_id)
{
    service->write()->remove_virtual_display(4242);
    EXPECT_EQ(logs.messages(Level::Info), (std::vector<std::string> { "Removing Virtual Display...", "Remove Display: Ok(())" }));
}

TEST(DisplayService, a_worker_that_is_gone_fails_both_operations_with_the_handles_error)
{
    zo::log::ScopedCapture logs;
    zo::runtime::ManualExecutor ui;
    zo::runtime::BackgroundRuntime background { 1 };
    auto machine = platform::sim::SimMachine::create(ui);
    auto [sender, receiver] = zo::runtime::channel<virtual_display::VirtualDisplayEvent>();
    { auto gone = std::move(receiver); }
    zo::runtime::Shared<DisplayService> service(DisplayService(virtual_display::VirtualDisplay(sender), machine));

    std::optional<zo::Result<uint32_t>> result;
    zo::runtime::TaskScope scope;
    scope.spawn(ui, add(service, background, result));
    ASSERT_TRUE(ui.run_until([&] { return result.has_value(); }, 5s));
    EXPECT_EQ(result->error().message, "Failed to add virtual display");
    service.write()->remove_virtual_display(1);
    EXPECT_TRUE(logs.contains(Level::Info, "Create Display: Err(\"Failed to send event\")"));
    EXPECT_TRUE(logs.contains(Level::Info, "Remove Display: Err(\"Failed to send event\")"));
    background.stop();
}
