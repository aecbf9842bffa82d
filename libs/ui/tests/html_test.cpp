#include <ui/html.hpp>
#include <ui/icon.hpp>
#include <ui/testing.hpp>

#include <gtest/gtest.h>

using namespace zo::ui;
using zo::ui::testing::TestRenderer;

namespace {

std::string render(Element element) { return to_html(zo::ui::testing::render_nodes(std::move(element))); }

}

TEST(Html, text_and_attribute_values_from_outside_never_become_markup)
{
    std::string const hostile = "<script>alert('x')</script> & \"quoted\"";
    struct {
        Element element;
        std::string_view html;
    } const cases[] = {
        { h("p", {}, { hostile }), "<p>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;quoted&quot;</p>" },
        { h("input", { attr("value", hostile) }), "<input value=\"&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;quoted&quot;\">" },
        { h("div", { attr("title", "\" onclick=\"steal()") }), "<div title=\"&quot; onclick=&quot;steal()\"></div>" },
        { h("p", {}, { "a", "&amp;", "b" }), "<p>a&amp;amp;b</p>" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(render(c.element), c.html);
}

TEST(Html, boolean_attributes_follow_the_html_rules)
{
    struct {
        Element element;
        std::string_view html;
    } const cases[] = {
        { h("button", { attr("disabled", false) }), "<button></button>" },
        { h("button", { attr("disabled", true) }), "<button disabled></button>" },
        { h("button", { attr("aria-checked", true) }), "<button aria-checked=\"true\"></button>" },
        { h("button", { attr("aria-checked", false) }), "<button aria-checked=\"false\"></button>" },
        { h("hr", { cls("x") }), "<hr class=\"x\">" },
        { h("div", {}, { Element {}, "kept", Element {} }), "<div>kept</div>" },
        { fragment({ h("b"), h("i") }), "<b></b><i></i>" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(render(c.element), c.html);
}

TEST(Html, listeners_are_written_as_handler_ids_and_dispatch_back)
{
    int clicks = 0;
    std::string typed;
    TestRenderer ui(component(zo::ui::testing::StaticView,
        { h("div", {},
            {
                h("button", { cls("go"), on_click([&](const Event&) { ++clicks; }) }, { "Go" }),
                h("input", { on_input([&](const Event& event) { typed = event.value; }) }),
                h("span", { on_click(EventHandler {}) }, { "no handler" }),
            }) }));

    auto const button = ui.find_by_text("Go");
    auto const input = ui.find_by_tag("input");
    auto const html = ui.html();
    EXPECT_EQ(html,
        "<div><button class=\"go\" data-zo-click=\"" + std::to_string(button->listener("click")) + "\">Go</button><input data-zo-input=\""
            + std::to_string(input->listener("input")) + "\"><span>no handler</span></div>");

    EXPECT_TRUE(ui.dom().dispatch(button->listener("click"), Event { "click", "" }));
    EXPECT_TRUE(ui.type(input, "hello <b>"));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(typed, "hello <b>");
    EXPECT_FALSE(ui.click_text("no handler"));
}

TEST(Html, head_links_are_kept_apart_from_the_body)
{
    TestRenderer ui(component(zo::ui::testing::StaticView, { fragment({ head_link("icon", "assets/favicon.ico"), head_link("stylesheet", "assets/a&b.css"), h("main") }) }));
    EXPECT_EQ(ui.head_html(), "<link rel=\"icon\" href=\"assets/favicon.ico\"><link rel=\"stylesheet\" href=\"assets/a&amp;b.css\">");
    EXPECT_EQ(ui.html(), "<main></main>");
}

TEST(Html, an_icon_names_its_drawing_in_a_24_by_24_view_box)
{
    EXPECT_EQ(render(icon("chevron-up", "h-5 w-5 text-violet-300")),
        "<svg class=\"h-5 w-5 text-violet-300\" data-lucide=\"chevron-up\" xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"20\" "
        "viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\" aria-hidden=\"true\"></svg>");
}
