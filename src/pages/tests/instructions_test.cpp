#include "pages/instructions.hpp"
#include "tests/page_html.hpp"

#include <ui/testing.hpp>

#include <gtest/gtest.h>

using namespace zelo_orbyx::pages;
using namespace zelo_orbyx::pages::testing;
using namespace zo::ui;
using zo::ui::testing::TestRenderer;

namespace {

std::string const key_open = "<span class=\"bg-violet-800 px-2 py-0.5 rounded font-mono\">";

std::string collapsible(std::string_view title, bool open, std::string const& body)
{
    return "<div class=\"p-5 w-full flex flex-col justify-center border border-dashed border-violet-500 rounded-lg gap-2\">"
           "<button type=\"button\" aria-expanded=\""
        + std::string(open ? "true" : "false") + "\" aria-controls=\"zo-N\" "
        + "class=\"cursor-pointer select-none text-violet-200 text-lg flex items-center justify-between text-left\" data-zo-click><span>" + std::string(title)
        + "</span><span class=\"text-sm text-violet-400\">" + svg(open ? "chevron-up" : "chevron-down", "h-5 w-5 text-violet-300")
        + "</span></button><div id=\"zo-N\" class=\""
        + (open ? "transition-all duration-200 opacity-100 max-h-[1000px]" : "transition-all duration-200 opacity-0 max-h-0 overflow-hidden") + "\""
        + (open ? "" : " inert") + "><hr class=\"border-violet-500 py-2\">" + body + "</div></div>";
}

}

TEST(ConnectionInstructions, renders_the_three_steps_with_the_key_label)
{
    std::string const steps = "<ol class=\"list-decimal list-inside mt-2 space-y-1 text-white\">"
                              "<li>Connect your AR Glasses and make sure they are set to "
        + key_open
        + "Extended Display</span> mode.</li>"
          "<li>Once in Extended Display mode, your system will create a new desktop for the glasses.</li>"
          "<li>In the next screen of the app, select this new desktop to render the 3D AR space onto it.</li></ol>";
    for (bool open : { true, false }) {
        TestRenderer ui(component(ConnectionInstructions, { .initially_open = open }));
        EXPECT_EQ(without_ids(ui.html()), collapsible("Setup Instructions:", open, steps)) << open;
    }
}

TEST(ConnectionInstructions, a_closed_section_opens_on_a_click_of_its_title_row)
{
    TestRenderer ui(component(ConnectionInstructions, { .initially_open = false }));
    EXPECT_TRUE(ui.find_by_class("opacity-0"));
    EXPECT_TRUE(ui.click_text("Setup Instructions:"));
    EXPECT_FALSE(ui.find_by_class("opacity-0"));
    EXPECT_NE(ui.html().find("chevron-up"), std::string::npos);
}

TEST(ControlInstructions, starts_open_with_three_groups_and_seven_items)
{
    auto key = [](std::string_view label) { return key_open + std::string(label) + "</span>"; };
    std::string const ol = "<ol class=\"list-decimal list-inside mt-2 space-y-1\">";
    std::string const body = "<div>"
                             "<div><b class=\"text-violet-200 text-lg\">Camera Movement:</b>"
        + ol + "<li>Use " + key("W A S D Q E") + " to move the 3D camera in AR space.</li>" + "<li>Hold " + key("Shift + W A S D Q E")
        + " to move faster.</li></ol></div><br>"
          "<div><b class=\"text-violet-200 text-lg\">Desktop Interaction:</b>"
        + ol + "<li>Hold " + key("Left Mouse Button") + " to grab a desktop and move it using either mouse or " + key("W A S D E Q") + ".</li>"
        + "<li>Hold " + key("Right Mouse Button") + " and move the mouse (or use " + key("W A S D E Q") + ") to rotate desktops.</li>" + "<li>Use "
        + key("Left Mouse Button + Mouse Scroll") + " to zoom desktops in/out.</li></ol></div><br>"
        + "<div><b class=\"text-violet-200 text-lg\">Shortcuts to Enter AR Space:</b>" + ol + "<li>Press " + key("Control + E")
        + " to enter AR space.</li>" + "<li>Click the " + key("Middle Mouse Button") + " to enter AR space.</li></ol></div></div>";
    TestRenderer ui(component(ControlInstructions, {}));
    EXPECT_EQ(without_ids(ui.html()), collapsible("Control Instructions:", true, body));
    EXPECT_EQ(ui.find_all_by_tag("li").size(), 7u);
}
