#include <displays/rendering_window_utils.hpp>

#include <platform/sim/sim_machine.hpp>
#include <runtime/manual_executor.hpp>

#include <gtest/gtest.h>

using namespace zelo_orbyx;
using common_zox::Fps;
using common_zox::RenderingWindow;
using common_zox::RenderingWindowProperties;
using common_zox::Resolution;

namespace {

platform::DisplayFacts facts(uint32_t id, double x, uint32_t width, uint32_t height, double scale, std::string name)
{
    platform::DisplayFacts display;
    display.id = id;
    display.origin_x = x;
    display.points_wide = width;
    display.points_high = height;
    display.screen = platform::DisplayFacts::Screen { .scale_factor = scale, .localized_name = std::move(name) };
    display.model_number = 1000 + id;
    display.refresh_rate = 60;
    return display;
}

RenderingWindow record(uint32_t id, int32_t x = 0, RenderingWindowProperties properties = {})
{
    RenderingWindow window;
    window.id = id;
    window.name = "Display " + std::to_string(id);
    window.x = x;
    window.width = 1920;
    window.height = 1080;
    window.properties = properties;
    return window;
}

std::vector<uint32_t> ids(std::vector<RenderingWindow> const& windows)
{
    std::vector<uint32_t> result;
    for (auto const& window : windows)
        result.push_back(window.id);
    return result;
}

RenderingWindowProperties const defaults { .enabled = true, .is_virtual = false, .capture_resolution = Resolution::R1080p, .capture_fps = Fps::F60 };

}

TEST(RenderingWindowUtils, every_display_is_described_by_its_own_id_even_where_its_pixel_position_lies_elsewhere)
{
    zo::runtime::ManualExecutor ui;
    auto machine = platform::sim::SimMachine::create(ui);
    ASSERT_TRUE(machine->add_display(facts(1, 0, 1512, 982, 2.0, "Built-in")).ok());
    ASSERT_TRUE(machine->add_display(facts(2, 1512, 1920, 1080, 2.0, "Studio")).ok());
    // At 3432 points and scale 2 its pixel origin, 6864, is beyond every display in points.
    ASSERT_TRUE(machine->add_display(facts(3, 3432, 1280, 800, 2.0, "Side")).ok());

    auto const listed = displays::get_rendering_windows(*machine);
    ASSERT_TRUE(listed.ok());
    auto const& windows = *listed;
    ASSERT_EQ(ids(windows), (std::vector<uint32_t> { 1, 2, 3 }));
    auto const& side = windows[2];
    EXPECT_EQ(side.name, "Display 3");
    EXPECT_EQ(side.monitor_handle_name, "Monitor #1003");
    EXPECT_EQ(side.friendly_name, "Side");
    EXPECT_EQ(side.x, 6864);
    EXPECT_EQ(side.width, 2560u);
    EXPECT_EQ(side.height, 1600u);
    EXPECT_EQ(side.scale_factor, 2.0);
    EXPECT_EQ(side.frequency, 60.0f);
    EXPECT_FALSE(side.is_primary);
    EXPECT_TRUE(windows[0].is_primary);
    EXPECT_EQ(side.properties, defaults);
}

TEST(RenderingWindowUtils, refresh_keeps_each_displays_choices_and_takes_fresh_geometry)
{
    RenderingWindowProperties const chosen { .enabled = false, .is_virtual = false, .capture_resolution = Resolution::R1080p, .capture_fps = Fps::F30 };
    std::vector<RenderingWindow> const previous { record(1, 0, chosen) };
    auto const merged = displays::merge_monitors(previous, { record(1, -1920), record(2, 1920) }, std::nullopt);
    ASSERT_EQ(ids(merged), (std::vector<uint32_t> { 1, 2 }));
    EXPECT_EQ(merged[0].properties, chosen);
    EXPECT_EQ(merged[0].x, -1920);
    EXPECT_EQ(merged[1].properties, defaults);
}

TEST(RenderingWindowUtils, virtual_marking_touches_only_the_given_id_and_never_unmarks)
{
    RenderingWindowProperties marked = defaults;
    marked.is_virtual = true;
    struct {
        std::optional<uint32_t> virtual_id;
        std::vector<bool> is_virtual;
    } const cases[] = {
        { 7, { false, true, true } },
        { std::nullopt, { false, false, true } },
        { 99, { false, false, true } },
    };
    std::vector<RenderingWindow> const previous { record(1), record(7), record(8, 0, marked) };
    for (auto const& c : cases) {
        auto const merged = displays::merge_monitors(previous, { record(1), record(7), record(8) }, c.virtual_id);
        std::vector<bool> is_virtual;
        for (auto const& window : merged)
            is_virtual.push_back(window.properties.is_virtual);
        EXPECT_EQ(is_virtual, c.is_virtual) << c.virtual_id.value_or(0);
    }
}

TEST(RenderingWindowUtils, the_first_previous_record_of_an_id_wins)
{
    RenderingWindowProperties first = defaults;
    first.capture_resolution = Resolution::R4320p;
    RenderingWindowProperties second = defaults;
    second.capture_resolution = Resolution::R480p;
    auto const merged = displays::merge_monitors({ record(1, 0, first), record(1, 0, second) }, { record(1) }, std::nullopt);
    EXPECT_EQ(merged.at(0).properties.capture_resolution, Resolution::R4320p);
}

TEST(RenderingWindowUtils, selection_and_the_renderers_other_displays_follow_the_monitor_list)
{
    std::vector<RenderingWindow> const monitors { record(1), record(2), record(3) };
    EXPECT_TRUE(displays::selection_still_present(record(2), monitors));
    EXPECT_FALSE(displays::selection_still_present(record(3), { record(1), record(2) }));
    EXPECT_FALSE(displays::selection_still_present(std::nullopt, monitors));

    EXPECT_EQ(ids(displays::rendering_windows_of(monitors, record(2))), (std::vector<uint32_t> { 1, 3 }));
    EXPECT_EQ(ids(displays::rendering_windows_of(monitors, std::nullopt)), (std::vector<uint32_t> { 1, 2, 3 }));
    EXPECT_EQ(ids(displays::rendering_windows_of(monitors, record(9))), (std::vector<uint32_t> { 1, 2, 3 }));
}
