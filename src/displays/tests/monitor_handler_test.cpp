#include <displays/common_monitor_handler.hpp>

#include <gtest/gtest.h>

#include <vector>

using namespace common_zox;
using namespace zelo_orbyx::displays;
using zelo_orbyx::platform::DisplayInfo;

namespace {

class StandInQuery final : public DisplayQuery {
public:
    std::optional<DisplayInfo> answer;
    std::vector<std::pair<int32_t, int32_t>> asked;

    std::optional<DisplayInfo> display_at(int32_t x, int32_t y) override
    {
        asked.emplace_back(x, y);
        return answer;
    }
};

CommonMonitorHandler handler()
{
    return { .monitor_name = "Monitor #41008", .x = -2560, .y = 300, .scale_factor = 1.5, .width = 2560, .height = 1440 };
}

DisplayInfo info()
{
    return { .id = 3, .name = "Display 3", .friendly_name = "Studio", .rotation = 90.0f, .frequency = 120.0f, .is_primary = false };
}

}

TEST(CommonMonitorHandler, record_combines_display_info_with_the_handle_and_default_properties)
{
    StandInQuery query;
    query.answer = info();
    auto const window = handler().get_rendering_window_from_handle(query);
    ASSERT_TRUE(window.has_value());

    RenderingWindow expected;
    expected.id = 3;
    expected.name = "Display 3";
    expected.monitor_handle_name = "Monitor #41008";
    expected.friendly_name = "Studio";
    expected.x = -2560;
    expected.y = 300;
    expected.width = 2560;
    expected.height = 1440;
    expected.rotation = 90.0f;
    expected.scale_factor = 1.5;
    expected.frequency = 120.0f;
    expected.is_primary = false;
    expected.properties = { .enabled = true, .is_virtual = false, .capture_resolution = Resolution::R1080p, .capture_fps = Fps::F60 };
    EXPECT_EQ(*window, expected);
    EXPECT_EQ(query.asked, (std::vector<std::pair<int32_t, int32_t>> { { -2560, 300 } }));
}

TEST(CommonMonitorHandler, missing_monitor_name_prints_a_line_and_gives_nothing)
{
    StandInQuery query;
    query.answer = info();
    auto nameless = handler();
    nameless.monitor_name.reset();

    testing::internal::CaptureStdout();
    auto const window = nameless.get_rendering_window_from_handle(query);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARN: Monitor Handle Name is None\n");
    EXPECT_FALSE(window.has_value());
}

TEST(CommonMonitorHandler, failed_query_gives_nothing_silently)
{
    StandInQuery query;
    for (auto name : { std::optional<std::string>("Monitor #1"), std::optional<std::string>() }) {
        auto monitor = handler();
        monitor.monitor_name = name;
        testing::internal::CaptureStdout();
        auto const window = monitor.get_rendering_window_from_handle(query);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_FALSE(window.has_value());
    }
}
