#include <services/app_state.hpp>

#include <hooks/use_persisted.hpp>
#include <platform/sim/sim_machine.hpp>
#include <runtime/background.hpp>
#include <runtime/serial_queue.hpp>
#include <runtime/testing.hpp>
#include <ui/testing.hpp>
#include <zo/log_capture.hpp>

#include <gtest/gtest.h>

#include <filesystem>

using namespace zelo_orbyx;
using common_zox::Fps;
using common_zox::RenderingWindow;
using zo::log::Level;
namespace fs = std::filesystem;

namespace {

// Each display is 1920 points wide, so one at x 0 and one at x 1920 sit edge to edge, and one at
// -1920 ends where the first begins.
platform::DisplayFacts display(uint32_t id, double x)
{
    platform::DisplayFacts facts;
    facts.id = id;
    facts.origin_x = x;
    facts.points_wide = 1920;
    facts.points_high = 1080;
    facts.model_number = id;
    return facts;
}

std::vector<uint32_t> ids(std::vector<RenderingWindow> const& windows)
{
    std::vector<uint32_t> result;
    for (auto const& window : windows)
        result.push_back(window.id);
    return result;
}

// No simulated display sits at x -99, so the value shows whether a selection was kept as set or
// replaced by the machine's record.
RenderingWindow selected(uint32_t id)
{
    RenderingWindow window;
    window.id = id;
    window.name = "Display " + std::to_string(id);
    window.x = -99;
    return window;
}

struct RootProps {
    hooks::SettingsEntries entries;
    services::LayoutFile layout_file;
    std::shared_ptr<std::optional<services::AppState>> state;
    friend bool operator==(RootProps const&, RootProps const&) = default;
};

// Binds the settings entry and makes the state the way the root does.
zo::ui::Element Root(RootProps const& props)
{
    auto selected_monitor = hooks::use_persisted<std::optional<RenderingWindow>>(props.entries, "selected_monitor", std::nullopt);
    auto& state = zo::ui::use_hook([&] { return services::AppState::create(selected_monitor, props.layout_file); });
    if (!*props.state)
        *props.state = state;
    return zo::ui::h("p");
}

// Members are built in this order and destroyed in reverse: the background runtime comes before
// the queue that runs on it, and the renderer before the machine that uses its executor. The
// process id and test name in the path keep tests that run at the same time apart.
struct State : testing::Test {
    zo::log::ScopedCapture logs;
    fs::path folder = fs::temp_directory_path() / ("zo_app_state_" + std::to_string(::getpid()) + "_" + testing::UnitTest::GetInstance()->current_test_info()->name());
    zo::storage::SettingsStore store { folder };
    zo::runtime::BackgroundRuntime background { 1 };
    std::shared_ptr<zo::runtime::SerialQueue> saves = std::make_shared<zo::runtime::SerialQueue>(background);
    hooks::SettingsEntries entries { store, saves };
    std::shared_ptr<std::optional<services::AppState>> state = std::make_shared<std::optional<services::AppState>>();
    zo::ui::testing::TestRenderer ui { zo::ui::component(Root, RootProps { entries, services::LayoutFile(store, saves), state }) };
    std::shared_ptr<platform::sim::SimMachine> machine = platform::sim::SimMachine::create(ui.executor());

    // The first render fills the shared state here; app() dereferences it unchecked.
    State() { ui.run_until_idle(); }
    ~State() override
    {
        // A save still queued could write into the folder after its removal, so the queue is
        // drained first.
        EXPECT_TRUE(saves->wait_idle(std::chrono::seconds(30)));
        fs::remove_all(folder);
    }

    // Runs the UI until the entry rests and the saves it queued are written.
    void settle() { ASSERT_TRUE(zo::runtime::testing::run_until_settled(ui.executor(), *saves)); }

    services::AppState& app() { return **state; }
    // Falls back to window 0, which no test selects, when the load gives no value, so a failed
    // read cannot pass for a saved empty selection.
    std::optional<RenderingWindow> saved() const { return store.load<std::optional<RenderingWindow>>("selected_monitor").value_or(selected(0)); }
};

}

TEST_F(State, refresh_keeps_choices_marks_the_new_virtual_display_and_derives_the_other_displays)
{
    ASSERT_TRUE(machine->add_display(display(1, 0)).ok());
    app().load_monitors(*machine);
    app().monitors.update([](auto& monitors) { monitors[0].properties.enabled = false; monitors[0].properties.capture_fps = Fps::F30; });

    ASSERT_TRUE(machine->move_display(1, -1920, 0).ok());
    ASSERT_TRUE(machine->add_display(display(7, 1920)).ok());
    // The 7 marks that display as virtual; display 1 takes its new position from the machine but
    // keeps its choices.
    app().load_monitors(*machine, 7);
    auto const monitors = app().monitors.peek();
    ASSERT_EQ(ids(monitors), (std::vector<uint32_t> { 1, 7 }));
    EXPECT_FALSE(monitors[0].properties.enabled);
    EXPECT_EQ(monitors[0].properties.capture_fps, Fps::F30);
    EXPECT_EQ(monitors[0].x, -1920);
    EXPECT_TRUE(monitors[1].properties.is_virtual);
    EXPECT_FALSE(monitors[0].properties.is_virtual);

    EXPECT_EQ(ids(app().rendering_windows.peek()), (std::vector<uint32_t> { 1, 7 }));
    // Selecting display 7 drops it from the derived list with no further load_monitors.
    app().selected_monitor.set(monitors[1]);
    EXPECT_EQ(ids(app().rendering_windows.peek()), std::vector<uint32_t> { 1 });
    // Nothing is logged about a selection while there is none.
    EXPECT_EQ(logs.count("Selected Monitor : " + common_zox::debug_string(monitors[1])), 0u);
}

TEST_F(State, a_selected_monitor_that_vanished_is_cleared_and_saved_as_none)
{
    ASSERT_TRUE(machine->add_display(display(1, 0)).ok());
    ASSERT_TRUE(machine->add_display(display(2, 1920)).ok());
    app().selected_monitor.set(selected(3));
    // Puts 3 on disk first; otherwise the empty entry at the end would not prove that the clearing
    // was saved.
    settle();
    ASSERT_EQ(saved(), selected(3));

    app().load_monitors(*machine);
    EXPECT_TRUE(logs.contains(Level::Info, "Selected Monitor : " + common_zox::debug_string(selected(3))));
    EXPECT_EQ(app().selected_monitor.peek(), std::nullopt);
    EXPECT_EQ(ids(app().rendering_windows.peek()), (std::vector<uint32_t> { 1, 2 }));
    settle();
    EXPECT_EQ(saved(), std::nullopt);
}

TEST_F(State, a_selected_monitor_still_listed_stays_as_it_was)
{
    ASSERT_TRUE(machine->add_display(display(3, 0)).ok());
    app().selected_monitor.set(selected(3));
    app().load_monitors(*machine);
    EXPECT_EQ(app().selected_monitor.peek(), selected(3));
    // The machine has display 3 at x 0, so -99 here means the refresh did not rewrite the
    // selection.
    EXPECT_EQ(app().selected_monitor.peek()->x, -99);
    EXPECT_TRUE(app().rendering_windows.peek().empty());
}

TEST_F(State, no_displays_at_all_clear_the_selection)
{
    app().selected_monitor.set(selected(1));
    app().load_monitors(*machine);
    EXPECT_TRUE(app().monitors.peek().empty());
    EXPECT_EQ(app().selected_monitor.peek(), std::nullopt);
}

// A listing that failed was taken for a machine without displays: the list emptied and the saved
// selection was cleared, and stayed so after the compositor was back.
TEST_F(State, a_silent_compositor_keeps_the_list_and_the_selection_and_its_return_refreshes_them)
{
    ASSERT_TRUE(machine->add_display(display(1, 0)).ok());
    ASSERT_TRUE(machine->add_display(display(2, 1920)).ok());
    auto refreshes = machine->watch_changes([this] { app().load_monitors(*machine); });
    ASSERT_TRUE(refreshes.ok());
    app().load_monitors(*machine);
    ASSERT_EQ(ids(app().monitors.peek()), (std::vector<uint32_t> { 1, 2 }));
    app().selected_monitor.set(app().monitors.peek()[1]);
    settle();

    machine->set_compositor_answering(false);
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_TRUE(app().load_monitors(*machine).empty());
    EXPECT_EQ(ids(app().monitors.peek()), (std::vector<uint32_t> { 1, 2 }));
    ASSERT_TRUE(app().selected_monitor.peek());
    EXPECT_EQ(app().selected_monitor.peek()->id, 2u);
    EXPECT_EQ(ids(app().rendering_windows.peek()), std::vector<uint32_t> { 1 });
    settle();
    ASSERT_TRUE(saved());
    EXPECT_EQ(saved()->id, 2u);
    auto const warnings = logs.messages(Level::Warn);
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                  "The displays cannot be listed, so the last known list is kept: sim: the compositor is not answering"),
        1);

    // Meanwhile a display went; the compositor tells of it when it answers again.
    ASSERT_TRUE(machine->remove_display(1).ok());
    ui.run_until_idle();
    EXPECT_EQ(ids(app().monitors.peek()), (std::vector<uint32_t> { 1, 2 }));
    machine->set_compositor_answering(true);
    ui.run_until_idle();
    EXPECT_EQ(ids(app().monitors.peek()), std::vector<uint32_t> { 2 });
    EXPECT_EQ(app().selected_monitor.peek()->id, 2u);
    EXPECT_TRUE(logs.contains(Level::Info, "The displays are listed again"));
}

TEST_F(State, choices_are_written_as_cards_apply_them_and_the_next_start_gives_them_back_until_a_reset)
{
    ASSERT_TRUE(machine->add_display(display(1, 0)).ok());
    ASSERT_TRUE(machine->add_display(display(2, 1920)).ok());
    EXPECT_TRUE(app().load_monitors(*machine).empty());
    // As a card applies a change.
    app().monitors.update([](auto& monitors) { monitors[1].properties.enabled = false; monitors[1].properties.capture_fps = Fps::F90; });
    app().remember_choices(app().monitors.peek()[1]);
    settle();

    // A new signal and a new LayoutFile start without the first state's memory, so the choices can
    // come back only through the file, which is why the test settles before this.
    auto const next_start = [&] { return services::AppState::create(zo::ui::Signal<std::optional<RenderingWindow>>(), services::LayoutFile(store, saves)); };
    auto next = next_start();
    // Only display 2 has choices to restore, so the result lists it alone, while the monitor list
    // still holds both.
    auto const restored = next.load_monitors(*machine);
    ASSERT_EQ(ids(restored), std::vector<uint32_t> { 2 });
    EXPECT_FALSE(restored[0].properties.enabled);
    // The renderer's other displays carry them.
    auto const others = next.rendering_windows.peek();
    ASSERT_EQ(ids(others), (std::vector<uint32_t> { 1, 2 }));
    EXPECT_EQ(others[1].properties.capture_fps, Fps::F90);
    EXPECT_TRUE(others[0].properties.enabled);

    // Only display 2 differed from the defaults, so the reset reports it alone.
    auto const changed = next.reset_layout();
    ASSERT_EQ(ids(changed), std::vector<uint32_t> { 2 });
    EXPECT_EQ(next.monitors.peek()[1].properties, common_zox::RenderingWindowProperties {});
    settle();
    // Reads the file again, since `next` would show the defaults even if the reset had never been
    // saved.
    auto after_reset = next_start();
    EXPECT_TRUE(after_reset.load_monitors(*machine).empty());
    EXPECT_EQ(after_reset.monitors.peek()[1].properties, common_zox::RenderingWindowProperties {});
    EXPECT_EQ(after_reset.layout.peek(), displays::Layout {});
}
