#include "components/app_container.hpp"
#include "components/button.hpp"
#include "router.hpp"

#include <ui/hooks.hpp>
#include <ui/router.hpp>
#include <ui/testing.hpp>

#include <gtest/gtest.h>

#include <regex>
#include <ui/html.hpp>

using namespace zelo_orbyx;
using namespace zelo_orbyx::components;
using namespace zo::ui;
using zo::ui::testing::TestRenderer;

namespace {

std::string without_ids(const std::string& html) { return std::regex_replace(html, std::regex(R"re( data-zo-(\w+)="\d+")re"), " data-zo-$1"); }

std::string svg(std::string_view name, std::string_view classes)
{
    return "<svg class=\"" + std::string(classes) + "\" data-lucide=\"" + std::string(name)
        + "\" xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"20\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" "
          "stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\" aria-hidden=\"true\"></svg>";
}

std::string const header_button = escape_html(button_base_classes)
    + " border border-input bg-background hover:bg-accent hover:text-accent-foreground h-10 px-4 py-2 border-violet-500 text-violet-200 hover:bg-violet-700";

// Which frame each page renders; the pages differ only in what the header's right end gets.
Element page_of(const Route& route)
{
    if (std::holds_alternative<Route::Home>(route.page))
        return component(AppContainer, { .children = text("home content"), .show_user_button = true, .footer_right = h("span", {}, { "footer" }) });
    if (std::holds_alternative<Route::UserInfo>(route.page))
        return component(AppContainer, { .children = text("user content"), .show_user_button = true, .header_right = fragment({}) });
    return component(AppContainer, { .children = text("splash"), .show_user_button = true, .header_right = h("b", {}, { "right" }) });
}

TestRenderer frame_at(Route start) { return TestRenderer(component(RouterView<Route>, { .initial = std::move(start), .page = page_of })); }

}

TEST(AppContainer, renders_the_whole_frame_without_a_back_button_on_the_first_page)
{
    auto ui = frame_at(Route::home());
    EXPECT_EQ(without_ids(ui.html()),
        "<div class=\"min-h-screen bg-gradient-to-br from-violet-900 via-violet-800 to-purple-900 p-4 md:p-8\">"
        "<div class=\"max-w-4xl mx-auto space-y-6\">"
        "<div class=\"rounded-lg border bg-card text-card-foreground shadow-sm border-violet-300 bg-white/10 backdrop-blur-md text-white shadow-xl\">"
        "<div class=\"flex flex-col space-y-1.5 p-6 \">"
        "<div class=\"text-2xl font-semibold leading-none tracking-tight text-2xl md:text-3xl flex items-center justify-between\">"
        "<div class=\"flex items-center gap-2\">"
            + svg("glasses", "h-8 w-8 text-violet-300") + "ZeloOrbyx</div>"
            + "<button class=\"" + header_button + "\" aria-label=\"Permissions and information\" data-zo-click>" + svg("user", "h-8 w-8 text-violet-300") + "</button>"
            + "</div>"
              "<div class=\"text-sm text-muted-foreground text-violet-200\">Redefine Your Workspace</div>"
              "</div>"
              "<div class=\"p-6 pt-0 \">home content</div>"
              "<div class=\"flex items-center p-6 pt-0 border-t border-violet-700/50 pt-4 flex justify-between\">"
              "<p class=\"text-violet-300 text-sm\">Zelo Orbyx v0.0.2</p><span>footer</span></div>"
              "</div></div></div>");
}

TEST(AppContainer, the_user_button_pushes_the_information_page_and_back_returns)
{
    auto ui = frame_at(Route::home());
    EXPECT_TRUE(ui.click(ui.find_by_tag("button")));
    EXPECT_TRUE(ui.has_text("user content"));

    // The back button now leads the header, and the empty header_right leaves no user button.
    auto const buttons = ui.find_all_by_tag("button");
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(without_ids(to_html(*buttons[0])),
        "<button class=\"" + header_button + "\" aria-label=\"Back\" data-zo-click>" + svg("step-back", "h-8 w-8 text-violet-300") + "</button>");
    EXPECT_EQ(ui.find_by_class("flex items-center gap-2")->children.front(), buttons[0]);

    EXPECT_TRUE(ui.click(buttons[0]));
    EXPECT_TRUE(ui.has_text("home content"));
    EXPECT_EQ(ui.html().find("step-back"), std::string::npos);
}

TEST(AppContainer, a_given_header_right_wins_over_the_user_button)
{
    auto ui = frame_at(Route::splash());
    EXPECT_TRUE(ui.has_text("right"));
    EXPECT_TRUE(ui.find_all_by_tag("button").empty());
}
