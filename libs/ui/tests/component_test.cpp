#include <ui/hooks.hpp>
#include <ui/testing.hpp>

#include <runtime/task.hpp>
#include <zo/log_capture.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace zo::ui;
using zo::ui::testing::TestRenderer;
using namespace std::chrono_literals;

namespace {

// What the components below report to the test. Props hold it by pointer, so it never counts as a
// change of props.
struct Probe {
    int renders { 0 };
    int created { 0 };
    int unmounted { 0 };
    int ticks { 0 };
};

struct CounterProps {
    std::shared_ptr<Probe> probe;
    std::string label;

    friend bool operator==(const CounterProps&, const CounterProps&) = default;
};

// A component with create-once state, a click handler and a memo.
Element Counter(const CounterProps& props)
{
    ++props.probe->renders;
    auto& made = use_hook([&] {
        ++props.probe->created;
        return std::string("made once");
    });
    auto count = use_signal(0);
    auto const& doubled = use_memo([&] { return count() * 2; }, count());
    use_drop([probe = props.probe] { ++probe->unmounted; });
    return h("div", { cls("counter") },
        {
            h("span", {}, { props.label + ":" + made }),
            h("button", { on_click([count](const Event&) { count.set(count.peek() + 1); }) }, { "count " + std::to_string(count()) }),
            h("span", {}, { "doubled " + std::to_string(doubled) }),
        });
}

struct ListProps {
    std::shared_ptr<Probe> probe;
    Signal<std::vector<std::string>> items;

    friend bool operator==(const ListProps&, const ListProps&) = default;
};

Element KeyedList(const ListProps& props)
{
    std::vector<Element> rows;
    for (auto const& item : props.items())
        rows.push_back(component(Counter, { props.probe, item }, item));
    return h("div", {}, std::move(rows));
}

zo::runtime::Task tick_forever(std::shared_ptr<Probe> probe)
{
    for (;;) {
        co_await zo::runtime::sleep_for(1s);
        ++probe->ticks;
    }
}

struct TickerProps {
    std::shared_ptr<Probe> probe;
    friend bool operator==(const TickerProps&, const TickerProps&) = default;
};

Element Ticker(const TickerProps& props)
{
    use_task([&] { return tick_forever(props.probe); });
    use_drop([probe = props.probe] { ++probe->unmounted; });
    return h("p", {}, { "ticking" });
}

struct SwitchProps {
    std::shared_ptr<Probe> probe;
    Signal<bool> shown;
    friend bool operator==(const SwitchProps&, const SwitchProps&) = default;
};

Element Switcher(const SwitchProps& props)
{
    return h("div", {}, { when(props.shown(), component(Ticker, { props.probe })), component(Counter, { props.probe, "after" }) });
}

}

TEST(Components, second_render_of_a_root_creates_nothing_twice)
{
    auto probe = std::make_shared<Probe>();
    TestRenderer ui(component(Counter, { probe, "a" }));
    EXPECT_EQ(probe->created, 1);

    EXPECT_TRUE(ui.click_text("count 0"));
    EXPECT_TRUE(ui.click_text("count 1"));
    EXPECT_EQ(probe->renders, 3);
    EXPECT_EQ(probe->created, 1);
    EXPECT_TRUE(ui.has_text("count 2"));
    EXPECT_TRUE(ui.has_text("doubled 4"));
    EXPECT_TRUE(ui.has_text("a:made once"));
}

TEST(Components, a_child_renders_again_only_when_its_props_change_or_its_state_does)
{
    struct ParentProbe {
        Signal<std::string> label { "x" };
        Signal<int> unrelated { 0 };
        std::shared_ptr<Probe> child = std::make_shared<Probe>();
    };
    static ParentProbe* parent;
    ParentProbe probe;
    parent = &probe;
    auto parent_component = +[](const NoProps&) -> Element {
        parent->unrelated();
        return h("main", {}, { component(Counter, { parent->child, parent->label() }) });
    };
    TestRenderer ui(component(parent_component, {}));
    ASSERT_EQ(probe.child->renders, 1);

    // The parent renders again, but hands the child equal props.
    probe.unrelated.set(1);
    ui.run_until_idle();
    EXPECT_EQ(probe.child->renders, 1);

    probe.label.set("y");
    ui.run_until_idle();
    EXPECT_EQ(probe.child->renders, 2);
    EXPECT_TRUE(ui.has_text("y:made once"));

    // The child's own state renders only the child.
    EXPECT_TRUE(ui.click_text("count 0"));
    EXPECT_EQ(probe.child->renders, 3);
    EXPECT_EQ(probe.child->created, 1);
}

TEST(Components, keyed_children_keep_their_state_across_a_reorder)
{
    auto probe = std::make_shared<Probe>();
    Signal<std::vector<std::string>> items({ "first", "second" });
    TestRenderer ui(component(KeyedList, { probe, items }));

    // Raise the second row's count to 1, then swap the rows.
    auto buttons = ui.find_all_by_tag("button");
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_TRUE(ui.click(buttons[1]));
    items.set({ "second", "first" });
    ui.run_until_idle();

    auto rows = ui.find_all_by_class("counter");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->text_content(), "second:made oncecount 1doubled 2");
    EXPECT_EQ(rows[1]->text_content(), "first:made oncecount 0doubled 0");
    EXPECT_EQ(probe->created, 2);
    EXPECT_EQ(probe->unmounted, 0);

    items.set({ "second" });
    ui.run_until_idle();
    EXPECT_EQ(probe->unmounted, 1);
}

// A repeated key is a mistake of the page's; it is told, and each row still keeps a state of its own.
TEST(Components, a_key_that_repeats_among_siblings_is_told_and_each_row_keeps_its_own_state)
{
    zo::log::ScopedCapture log;
    auto probe = std::make_shared<Probe>();
    Signal<std::vector<std::string>> items({ "same", "other", "same" });
    TestRenderer ui(component(KeyedList, { probe, items }));
    EXPECT_GE(log.count("Duplicate key k4:same among siblings; the later ones lose their identity"), 1u) << ::testing::PrintToString(log.messages());

    auto buttons = ui.find_all_by_tag("button");
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_TRUE(ui.click(buttons[2]));
    auto rows = ui.find_all_by_class("counter");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->text_content(), "same:made oncecount 0doubled 0");
    EXPECT_EQ(rows[2]->text_content(), "same:made oncecount 1doubled 2");
    EXPECT_EQ(probe->created, 3);
}

TEST(Components, a_task_ends_when_its_component_unmounts)
{
    auto probe = std::make_shared<Probe>();
    Signal<bool> shown(true);
    TestRenderer ui(component(Switcher, { probe, shown }));
    ui.run_until_idle();

    ui.advance(3s);
    EXPECT_EQ(probe->ticks, 3);

    // The counter after the ticker keeps its place, and its instance, when the ticker goes.
    EXPECT_TRUE(ui.click_text("count 0"));
    shown.set(false);
    ui.run_until_idle();
    EXPECT_EQ(probe->unmounted, 1);
    EXPECT_FALSE(ui.has_text("ticking"));
    EXPECT_TRUE(ui.has_text("count 1"));

    ui.advance(5s);
    EXPECT_EQ(probe->ticks, 3);
    EXPECT_EQ(ui.executor().pending(), 0u);
}

TEST(Components, a_handler_id_from_an_older_render_is_ignored)
{
    auto probe = std::make_shared<Probe>();
    TestRenderer ui(component(Counter, { probe, "a" }));
    auto const old_button = ui.find_by_tag("button");
    auto const old_id = old_button->listener("click");
    ASSERT_NE(old_id, 0u);

    EXPECT_TRUE(ui.click(old_button));
    // The handler is made anew on each render, so the old element's id is gone.
    EXPECT_NE(ui.find_by_tag("button")->listener("click"), old_id);
    EXPECT_FALSE(ui.click(old_button));
    EXPECT_FALSE(ui.dom().dispatch(old_id, Event { "click", "" }));
    EXPECT_FALSE(ui.dom().dispatch(999999, Event { "click", "" }));
    EXPECT_TRUE(ui.has_text("count 1"));
}

TEST(Components, an_unchanged_handler_keeps_its_id_across_renders)
{
    static Signal<int>* counter;
    Signal<int> count(0);
    counter = &count;
    auto stable = +[](const NoProps&) -> Element {
        auto bump = use_callback<const Event&>([](const Event&) { counter->set(counter->peek() + 1); });
        return h("button", { on_click(bump) }, { std::to_string((*counter)()) });
    };
    TestRenderer ui(component(stable, {}));
    auto const first_id = ui.find_by_tag("button")->listener("click");
    EXPECT_TRUE(ui.click_text("0"));
    EXPECT_TRUE(ui.click_text("1"));
    EXPECT_EQ(ui.find_by_tag("button")->listener("click"), first_id);
    EXPECT_TRUE(ui.has_text("2"));
}

namespace {

struct Theme {
    std::string name;
};

Element ThemeReader(const NoProps&) { return h("p", {}, { use_context<Theme>().name }); }

Element ThemeProvider(const NoProps&)
{
    provide_context([] { return Theme { "violet" }; });
    return h("section", {}, { component(ThemeReader, {}) });
}

}

TEST(Components, a_shared_value_reaches_descendants_by_type)
{
    TestRenderer ui(component(ThemeProvider, {}));
    EXPECT_EQ(ui.html(), "<section><p>violet</p></section>");
}

TEST(ComponentsDeathTest, a_missing_shared_value_stops_the_program_naming_its_type)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH({ TestRenderer ui(component(ThemeReader, {})); }, "No shared value of type \\(anonymous namespace\\)::Theme");
}

TEST(ComponentsDeathTest, hooks_taken_in_a_changed_order_stop_the_program)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static Signal<bool>* flip;
    Signal<bool> flag(false);
    flip = &flag;
    auto unstable = +[](const NoProps&) -> Element {
        if ((*flip)())
            use_signal(std::string("late"));
        use_signal(1);
        return h("p", {}, { "x" });
    };
    EXPECT_DEATH(
        {
            TestRenderer ui(component(unstable, {}));
            flag.set(true);
            ui.run_until_idle();
        },
        "different order");
}

namespace {

std::shared_ptr<Probe> g_spawn_probe;
Signal<bool> g_starter_shown(true);

Element Starter(const NoProps&)
{
    return h("button", { on_click([](const Event&) { spawn(tick_forever(g_spawn_probe)); }) }, { "start" });
}

Element StarterHost(const NoProps&) { return h("div", {}, { when(g_starter_shown(), component(Starter, {})) }); }

}

TEST(Components, a_task_spawned_from_a_handler_belongs_to_the_handlers_component)
{
    g_spawn_probe = std::make_shared<Probe>();
    g_starter_shown.set(true);
    TestRenderer ui(component(StarterHost, {}));

    EXPECT_TRUE(ui.click_text("start"));
    ui.advance(2s);
    EXPECT_EQ(g_spawn_probe->ticks, 2);
    g_starter_shown.set(false);
    ui.run_until_idle();
    ui.advance(2s);
    EXPECT_EQ(g_spawn_probe->ticks, 2);
}

TEST(Components, updates_from_tasks_and_timers_reach_the_host)
{
    Signal<int> value(0);
    static Signal<int>* shown;
    shown = &value;
    auto view = +[](const NoProps&) -> Element { return h("p", {}, { std::to_string((*shown)()) }); };
    TestRenderer ui(component(view, {}));
    int updates = 0;
    ui.dom().set_on_update([&] { ++updates; });

    ui.executor().post_after(1s, [value] { value.set(7); });
    ui.advance(1s);
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(ui.html(), "<p>7</p>");
}
