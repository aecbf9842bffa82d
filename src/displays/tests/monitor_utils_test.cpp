#include <displays/monitor_utils.hpp>

#include <platform/sim/sim_machine.hpp>
#include <runtime/manual_executor.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zelo_orbyx;
using displays::Monitor;

namespace {

platform::DisplayFacts facts(uint32_t id, double x, double y, uint32_t width, uint32_t height, std::optional<double> scale)
{
    platform::DisplayFacts display;
    display.id = id;
    display.origin_x = x;
    display.origin_y = y;
    display.points_wide = width;
    display.points_high = height;
    if (scale)
        display.screen = platform::DisplayFacts::Screen { .scale_factor = *scale, .localized_name = "Screen" };
    display.model_number = 40000 + id;
    return display;
}

class FailingDisplays final : public platform::Displays {
public:
    FailingDisplays()
        : Displays("test")
    {
    }
    zo::Result<std::vector<platform::DisplayFacts>> active_displays() override { return zo::make_error("test: no displays"); }
    zo::Result<platform::Registration> watch_changes(std::function<void()>) override { return zo::make_error("test: no watch"); }
};

}

TEST(MonitorUtils, derived_values_are_points_times_scale_rounded_half_away_from_zero)
{
    struct {
        platform::DisplayFacts display;
        Monitor monitor;
    } const cases[] = {
        { facts(1, 0, 0, 1512, 982, 2.0), { 1, "Monitor #40001", 2.0, 0, 0, 3024, 1964 } },
        { facts(2, -0.25, 0.25, 1366, 768, 1.5), { 2, "Monitor #40002", 1.5, 0, 0, 2049, 1152 } },
        { facts(3, -0.75, 1.25, 1, 1, 2.0), { 3, "Monitor #40003", 2.0, -2, 3, 2, 2 } },
        { facts(4, 1920, -1080, 1920, 1080, std::nullopt), { 4, "Monitor #40004", 1.0, 1920, -1080, 1920, 1080 } },
    };
    for (auto const& c : cases) {
        auto monitor = displays::monitor_from(c.display);
        ASSERT_TRUE(monitor.has_value()) << c.display.id;
        EXPECT_EQ(*monitor, c.monitor) << c.display.id;
    }
    EXPECT_EQ(displays::round_to_i32(-2.5), -3);
    EXPECT_EQ(displays::round_to_i32(2.5), 3);
    EXPECT_EQ(displays::round_to_u32(1e12), std::numeric_limits<uint32_t>::max());
}

TEST(MonitorUtils, a_display_without_a_usable_scale_factor_is_left_out)
{
    for (double scale : { 0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity() })
        EXPECT_FALSE(displays::monitor_from(facts(1, 0, 0, 10, 10, scale)).has_value()) << scale;
    FailingDisplays failing;
    EXPECT_TRUE(displays::list_monitors(failing).empty());
}

TEST(MonitorUtils, position_lookup_includes_both_edges_and_the_first_match_wins)
{
    std::vector<Monitor> const side_by_side {
        { 1, "Monitor #1", 1.0, 0, 0, 1920, 1080 },
        { 2, "Monitor #2", 1.0, 1920, 0, 1920, 1080 },
    };
    struct {
        double x, y;
        std::optional<uint32_t> id;
    } const cases[] = {
        { 1920, 10, 1 },
        { 1920.5, 10, 2 },
        { 0, 0, 1 },
        { 3840, 1080, 2 },
        { -0.5, 10, std::nullopt },
        { 100, 1080.5, std::nullopt },
        { std::nan(""), 10, std::nullopt },
        { 10, std::nan(""), std::nullopt },
    };
    for (auto const& c : cases) {
        auto found = displays::monitor_at(side_by_side, c.x, c.y);
        EXPECT_EQ(found ? std::optional<uint32_t>(found->id) : std::nullopt, c.id) << c.x << ", " << c.y;
    }
    EXPECT_FALSE(displays::monitor_at({}, 0, 0).has_value());
}

TEST(MonitorUtils, the_monitor_under_a_point_is_found_in_physical_pixels)
{
    zo::runtime::ManualExecutor ui;
    auto machine = platform::sim::SimMachine::create(ui);
    ASSERT_TRUE(machine->add_display(facts(1, 0, 0, 1512, 982, 2.0)).ok());
    ASSERT_TRUE(machine->add_display(facts(2, 1512, 0, 1920, 1080, 1.0)).ok());
    // 2000 pixels lies on the first display at scale 2, though 2000 points would be on the second.
    auto first = displays::get_monitor_from_position(*machine, 2000, 12);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->id, 1u);
    // Mixed scale factors make the pixel bounds overlap (the first ends at 3024, the second starts at
    // 1512); past the first's edge the second is found.
    auto second = displays::get_monitor_from_position(*machine, 3100, 12);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->id, 2u);
    EXPECT_EQ(second->x, 1512);
}
