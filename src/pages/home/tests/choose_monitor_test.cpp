#include "pages/home/choose_monitor.hpp"
#include "tests/page_html.hpp"

#include <ui/testing.hpp>

#include <gtest/gtest.h>

using namespace zelo_orbyx::pages::home;
using namespace zelo_orbyx::pages::testing;
using namespace zo::ui;
using common_zox::RenderingWindow;
using zo::ui::testing::TestRenderer;

namespace {

RenderingWindow monitor(uint32_t id, std::string friendly_name, uint32_t width, uint32_t height)
{
    RenderingWindow window;
    window.id = id;
    window.name = "Display " + std::to_string(id);
    window.friendly_name = std::move(friendly_name);
    window.width = width;
    window.height = height;
    return window;
}

std::string const header = "<div class=\"py-2 flex flex-col justify-center border border-dashed border-violet-500 rounded-lg gap-2\">"
                           "<div class=\"flex flex-row items-center gap-1\"><button class=\""
    + default_button("") + "\" aria-label=\"Refresh desktops\" data-zo-click>" + svg("refresh-ccw", "h-8 w-8 text-violet-300")
    + "</button><div class=\"text-violet-300 text-lg\"><p class=\"text-violet-200 text-lg\">Choose Desktop to use for Smart Glasses</p>"
      "<p class=\"text-violet-200 text-sm\">Make sure glasses are in extended mode, choose that extended Desktop</p></div></div>"
      "<div class=\"h-px bg-violet-500 my-4\"></div>";

}

TEST(ChooseMonitor, without_monitors_shows_the_header_the_divider_and_no_buttons)
{
    int refreshes = 0;
    TestRenderer ui(component(ChooseMonitor, { .on_refresh = [&] { ++refreshes; } }));
    EXPECT_EQ(without_ids(ui.html()), header + "</div>");
    EXPECT_TRUE(ui.click(ui.find_by_tag("button")));
    EXPECT_EQ(refreshes, 1);
}

TEST(ChooseMonitor, one_select_button_per_monitor_hands_over_its_record)
{
    std::vector<RenderingWindow> chosen;
    auto const monitors = std::vector { monitor(1, "Built-in <Retina>", 3024, 1964), monitor(7, "Glasses", 1920, 1080) };
    TestRenderer ui(component(ChooseMonitor, { .monitors = monitors, .on_select_monitor = [&](RenderingWindow w) { chosen.push_back(w); } }));
    std::string const button = "<button class=\"" + default_button("mx-2 bg-violet-600 hover:bg-violet-500 text-white") + "\" data-zo-click>";
    EXPECT_EQ(without_ids(ui.html()),
        header + button + "Select: Built-in &lt;Retina&gt; (3024x1964)</button>" + button + "Select: Glasses (1920x1080)</button></div>");
    EXPECT_TRUE(ui.click_text("Select: Glasses (1920x1080)"));
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], monitors[1]);
}
