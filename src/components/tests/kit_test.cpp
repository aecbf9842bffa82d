#include "components/button.hpp"
#include "components/card.hpp"
#include "components/collapsible.hpp"
#include "components/input.hpp"
#include "components/label.hpp"
#include "components/select.hpp"
#include "components/switch.hpp"

#include <ui/hooks.hpp>
#include <ui/html.hpp>
#include <ui/testing.hpp>

#include <gtest/gtest.h>

#include <regex>

using namespace zelo_orbyx::components;
using namespace zo::ui;
using zo::ui::testing::TestRenderer;

namespace {

// Handler ids differ from run to run; the tests only care that a listener is there.
std::string without_ids(const std::string& html) { return std::regex_replace(html, std::regex(R"re( data-zo-(\w+)="\d+")re"), " data-zo-$1"); }

struct ViewProps {
    Element body;
    friend bool operator==(const ViewProps&, const ViewProps&) = default;
};

Element View(const ViewProps& props) { return props.body; }

std::string render(Element element)
{
    TestRenderer ui(component(View, { std::move(element) }));
    return without_ids(ui.html());
}

// Written as HTML, the base classes' "[&_svg]" parts read "[&amp;_svg]".
std::string const base = escape_html(button_base_classes);
EventHandler const clicked([](const Event&) { });

}

TEST(Button, base_classes_are_the_full_344_characters)
{
    EXPECT_EQ(button_base_classes.size(), 344u);
}

TEST(Button, renders_its_class_text_element_and_disabled_attribute)
{
    struct {
        ButtonProps props;
        std::string html;
    } const cases[] = {
        // With no class the class text ends in one space, and an absent `disabled` counts as false.
        { { .children = text("Go") }, "<button class=\"" + base + " bg-primary text-primary-foreground hover:bg-primary/90 h-10 px-4 py-2 \">Go</button>" },
        { { .variant = ButtonVariant::Outline, .size = ButtonSize::Sm, .class_ = "border-violet-500", .children = text("Go"), .onclick = clicked },
            "<button class=\"" + base + " border border-input bg-background hover:bg-accent hover:text-accent-foreground h-9 rounded-md px-3 border-violet-500\" data-zo-click>Go</button>" },
        { { .variant = ButtonVariant::Destructive, .size = ButtonSize::Icon, .children = text("x"), .disabled = true },
            "<button class=\"" + base + " bg-destructive text-destructive-foreground hover:bg-destructive/90 h-10 w-10 \" disabled>x</button>" },
        // as_child renders a span that never carries `disabled`.
        { { .variant = ButtonVariant::Link, .size = ButtonSize::Lg, .as_child = true, .children = text("a"), .onclick = clicked, .disabled = true },
            "<span class=\"" + base + " text-primary underline-offset-4 hover:underline h-11 rounded-md px-8 \" data-zo-click>a</span>" },
        { { .variant = ButtonVariant::Secondary, .children = text("s") }, "<button class=\"" + base + " bg-secondary text-secondary-foreground hover:bg-secondary/80 h-10 px-4 py-2 \">s</button>" },
        { { .variant = ButtonVariant::Ghost, .children = text("g") }, "<button class=\"" + base + " hover:bg-accent hover:text-accent-foreground h-10 px-4 py-2 \">g</button>" },
        // A button that shows only an icon is named by its label.
        { { .variant = ButtonVariant::Ghost, .children = h("svg"), .label = "Remove Desk" },
            "<button class=\"" + base + " hover:bg-accent hover:text-accent-foreground h-10 px-4 py-2 \" aria-label=\"Remove Desk\"><svg></svg></button>" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(render(component(Button, c.props)), c.html);
}

TEST(Button, passes_the_click_to_onclick)
{
    int clicks = 0;
    TestRenderer ui(component(Button, { .children = text("Go"), .onclick = [&](const Event& event) { clicks += event.type == "click"; } }));
    EXPECT_TRUE(ui.click_text("Go"));
    EXPECT_EQ(clicks, 1);
}

TEST(Card, each_part_joins_its_own_classes_and_class_directly)
{
    using Part = Element (*)(const CardProps&);
    struct {
        Part part;
        std::string_view own;
    } const parts[] = {
        { Card, "rounded-lg border bg-card text-card-foreground shadow-sm " },
        { CardHeader, "flex flex-col space-y-1.5 p-6 " },
        { CardTitle, "text-2xl font-semibold leading-none tracking-tight " },
        { CardDescription, "text-sm text-muted-foreground " },
        { CardContent, "p-6 pt-0 " },
        { CardFooter, "flex items-center p-6 pt-0 " },
    };
    for (auto const& p : parts) {
        EXPECT_EQ(render(component(p.part, { .children = text("x") })), "<div class=\"" + std::string(p.own) + "\">x</div>");
        EXPECT_EQ(render(component(p.part, { .class_ = "mt-2", .children = h("b") })), "<div class=\"" + std::string(p.own) + "mt-2\"><b></b></div>");
    }
}

namespace {

std::string const trigger = "cursor-pointer px-3 py-2 rounded border text-left ";
std::string const default_trigger = "bg-violet-700/50 border-violet-500 text-violet-100";
std::string const panel = "absolute mt-1 w-full z-10 rounded shadow-lg ";
std::string const content = "absolute z-10 mt-1 w-full overflow-y-auto rounded shadow-lg bg-violet-900 border border-violet-700 text-violet-100";
std::string const violet = "bg-violet-900 border border-violet-700 text-violet-100";
std::string const item = "cursor-pointer px-3 py-2 hover:bg-violet-700/30";

// The trigger of the first select of a page (id "zo-1"); `active` is the index of the option the
// keys have reached, when the list is open and has options.
std::string trigger_html(std::string const& classes, std::string const& value, bool open, std::optional<int> active = std::nullopt)
{
    std::string html = "<div id=\"zo-1\" role=\"combobox\" tabindex=\"0\" aria-haspopup=\"listbox\" aria-expanded=\"" + std::string(open ? "true" : "false") + "\"";
    if (open)
        html += " aria-controls=\"zo-1-list\"";
    if (active)
        html += " aria-activedescendant=\"zo-1-" + std::to_string(*active) + "\"";
    return html + " class=\"" + trigger + classes + "\" data-zo-keys=\"ArrowDown ArrowUp Home End Enter Space Escape\" data-zo-click data-zo-keydown>" + value + "</div>";
}

std::string option_html(int index, std::string const& text, bool selected, bool active)
{
    return "<div id=\"zo-1-" + std::to_string(index) + "\" role=\"option\" aria-selected=\"" + (selected ? "true" : "false") + "\" class=\"" + item
        + (active ? " bg-violet-700/50" : "") + "\" data-zo-click>" + text + "</div>";
}

struct SelectFixture {
    std::vector<std::string> chosen;
    TestRenderer ui;

    explicit SelectFixture(SelectProps props)
        : ui(component(Select, with_handler(std::move(props))))
    {
    }
    SelectProps with_handler(SelectProps props)
    {
        props.onchange = [this](std::string option) { chosen.push_back(std::move(option)); };
        return props;
    }
    std::string html() const { return without_ids(ui.html()); }
    bool press(std::string key) { return ui.press(ui.find_by_role("combobox"), std::move(key)); }
    bool is_open() const { return static_cast<bool>(ui.find_by_role("listbox")); }
    // The option the keys have reached, by its text.
    std::string active() const
    {
        auto const id = ui.find_by_role("combobox")->attribute_text("aria-activedescendant");
        for (auto const& option : ui.find_all_by_role("option")) {
            if (option->attribute_text("id") == id)
                return option->text_content();
        }
        return {};
    }
};

}

TEST(Select, renders_closed_then_open_with_one_item_per_option)
{
    SelectFixture select({ .value = "B", .options = { "A", "B" } });
    EXPECT_EQ(select.html(), "<div class=\"relative inline-block w-full\">" + trigger_html(default_trigger, "B", false) + "</div>");

    EXPECT_TRUE(select.ui.click_text("B"));
    EXPECT_EQ(select.html(),
        "<div class=\"relative inline-block w-full\">" + trigger_html(default_trigger, "B", true, 1) + "<div class=\"" + panel + violet + "\"><div class=\""
            + content + "\" role=\"listbox\" id=\"zo-1-list\">" + option_html(0, "A", false, false) + option_html(1, "B", true, true)
            + "</div></div></div>");
}

TEST(Select, given_classes_and_label_reach_the_trigger_and_the_list)
{
    SelectFixture select({ .class_ = "w-40", .trigger_class = "bg-black", .content_class = "bg-white", .value = "A", .options = { "A" }, .label = "Fps" });
    EXPECT_TRUE(select.ui.click_text("A"));
    auto html = trigger_html("bg-black", "A", true, 0);
    html.insert(html.find(" aria-controls"), " aria-label=\"Fps\"");
    EXPECT_EQ(select.html(),
        "<div class=\"w-40\">" + html + "<div class=\"" + panel + "bg-white\"><div class=\"" + content
            + "\" role=\"listbox\" id=\"zo-1-list\" aria-label=\"Fps\">" + option_html(0, "A", true, true) + "</div></div></div>");
}

TEST(Select, an_empty_option_list_opens_to_an_empty_panel_and_keys_choose_nothing)
{
    SelectFixture select({ .value = "none", .options = {} });
    EXPECT_TRUE(select.ui.click_text("none"));
    EXPECT_EQ(select.html(),
        "<div class=\"relative inline-block w-full\">" + trigger_html(default_trigger, "none", true) + "<div class=\"" + panel + violet + "\"><div class=\""
            + content + "\" role=\"listbox\" id=\"zo-1-list\"></div></div></div>");
    for (auto key : { "ArrowDown", "End", "Enter" })
        EXPECT_TRUE(select.press(key));
    EXPECT_TRUE(select.chosen.empty());
    EXPECT_FALSE(select.is_open());
}

TEST(Select, choosing_the_current_option_still_reports_it_and_closes)
{
    SelectFixture select({ .value = "B", .options = { "A", "B" } });
    EXPECT_TRUE(select.ui.click(select.ui.find_by_text("B")));
    auto const items = select.ui.find_all_by_role("option");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(select.ui.click(items[1]));
    EXPECT_EQ(select.chosen, std::vector<std::string> { "B" });
    EXPECT_FALSE(select.is_open());

    // Clicking the trigger twice closes without choosing.
    EXPECT_TRUE(select.ui.click_text("B"));
    EXPECT_TRUE(select.ui.click(select.ui.find_by_role("combobox")));
    EXPECT_FALSE(select.is_open());
    EXPECT_EQ(select.chosen.size(), 1u);
}

TEST(Select, keys_open_move_through_and_choose_like_a_listbox)
{
    struct {
        std::vector<std::string> keys;
        bool open;
        std::string active; // while open
        std::vector<std::string> chosen;
    } const cases[] = {
        { { "ArrowDown" }, true, "720p", {} },
        { { "Enter" }, true, "720p", {} },
        { { "Space", "ArrowDown", "ArrowDown" }, true, "1440p", {} },
        { { "ArrowDown", "ArrowDown", "ArrowDown", "ArrowDown" }, true, "1440p", {} }, // stops at the last
        { { "ArrowUp", "ArrowUp", "ArrowUp" }, true, "480p", {} },                     // and at the first
        { { "End" }, true, "1440p", {} },
        { { "ArrowDown", "Home" }, true, "480p", {} },
        { { "ArrowDown", "ArrowDown", "Enter" }, false, "", { "1080p" } },
        { { "ArrowDown", "Space" }, false, "", { "720p" } }, // the value shown already is still reported
        { { "ArrowDown", "ArrowDown", "Escape" }, false, "", {} },
        { { "Escape" }, false, "", {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.keys));
        SelectFixture select({ .value = "720p", .options = { "480p", "720p", "1080p", "1440p" } });
        for (auto const& key : c.keys)
            EXPECT_TRUE(select.press(key));
        EXPECT_EQ(select.is_open(), c.open);
        if (c.open)
            EXPECT_EQ(select.active(), c.active);
        EXPECT_EQ(select.chosen, c.chosen);
    }
}

TEST(Select, keys_it_does_not_ask_for_are_not_taken)
{
    SelectFixture select({ .value = "A", .options = { "A", "B" } });
    EXPECT_FALSE(select.press("Tab"));
    EXPECT_FALSE(select.press("a"));
    EXPECT_FALSE(select.is_open());
}

TEST(Select, two_selects_of_a_page_name_different_lists)
{
    auto two = +[](const NoProps&) -> Element {
        return h("div", {}, { component(Select, { .value = "A", .options = { "A" } }), component(Select, { .value = "B", .options = { "B" } }) });
    };
    TestRenderer ui(component(two, {}));
    EXPECT_TRUE(ui.click_text("A"));
    EXPECT_TRUE(ui.click_text("B"));
    auto const lists = ui.find_all_by_role("listbox");
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_NE(lists[0]->attribute_text("id"), lists[1]->attribute_text("id"));
    for (auto const& box : ui.find_all_by_role("combobox")) {
        auto const list = box->attribute_text("aria-controls");
        EXPECT_TRUE(std::any_of(lists.begin(), lists.end(), [&](auto const& l) { return l->attribute_text("id") == list; }));
    }
}

TEST(Input, renders_its_attributes_in_order_and_follows_the_value_property)
{
    std::string const classes = "block w-full rounded-md border-0 bg-white/5 py-1.5 px-3 text-white shadow-sm ring-1 ring-inset ring-white/10 focus:ring-2 "
                                "focus:ring-inset focus:ring-violet-500 sm:text-sm sm:leading-6 ";
    EXPECT_EQ(render(component(Input, { .value = "1920", .input_type = "number" })),
        "<input class=\"" + classes + "\" value=\"1920\" placeholder=\"\" type=\"number\">");
    EXPECT_EQ(render(component(Input, { .class_ = "w-24", .value = "", .placeholder = "Width", .input_type = "text", .oninput = clicked })),
        "<input class=\"" + classes + "w-24\" value=\"\" placeholder=\"Width\" type=\"text\" data-zo-input>");
}

TEST(Input, typing_reaches_oninput_with_the_value)
{
    static Signal<std::string>* shown;
    Signal<std::string> value("");
    shown = &value;
    auto form = +[](const NoProps&) -> Element {
        return component(Input, { .value = (*shown)(), .input_type = "text", .oninput = [](const Event& event) { shown->set(event.value); } });
    };
    TestRenderer ui(component(form, {}));
    EXPECT_TRUE(ui.type(ui.find_by_tag("input"), "Desk <1>"));
    EXPECT_EQ(ui.find_by_tag("input")->attribute_text("value"), "Desk <1>");
    EXPECT_NE(ui.html().find("value=\"Desk &lt;1&gt;\""), std::string::npos);
}

TEST(Label, writes_for_only_when_given)
{
    std::string const classes = "text-sm font-medium leading-none peer-disabled:cursor-not-allowed peer-disabled:opacity-70 ";
    EXPECT_EQ(render(component(Label, { .children = text("Name") })), "<label class=\"" + classes + "\">Name</label>");
    EXPECT_EQ(render(component(Label, { .class_ = "text-white", .html_for = "name", .children = text("Name") })),
        "<label class=\"" + classes + "text-white\" for=\"name\">Name</label>");
}

TEST(Switch, renders_track_and_thumb_for_each_state)
{
    std::string const track = "peer inline-flex h-6 w-11 shrink-0 cursor-pointer items-center rounded-full border-2 border-transparent transition-colors "
                               "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2 "
                               "focus-visible:ring-offset-background disabled:cursor-not-allowed disabled:opacity-50 ";
    std::string const thumb = "pointer-events-none block h-5 w-5 rounded-full bg-white shadow-lg ring-0 transition-transform ";
    struct {
        SwitchProps props;
        std::string html;
    } const cases[] = {
        { { .checked = true, .onclick = clicked, .class_ = "bg-gray-600 hover:bg-gray-500" },
            "<button type=\"button\" role=\"switch\" aria-checked=\"true\" class=\"" + track + "bg-violet-500 bg-gray-600 hover:bg-gray-500\" data-zo-click><span class=\""
                + thumb + "translate-x-5\"></span></button>" },
        { { .checked = false },
            "<button type=\"button\" role=\"switch\" aria-checked=\"false\" class=\"" + track + "bg-gray-700 \"><span class=\"" + thumb
                + "translate-x-0\"></span></button>" },
        { { .checked = false, .label = "HiDPI Mode" },
            "<button type=\"button\" role=\"switch\" aria-checked=\"false\" aria-label=\"HiDPI Mode\" class=\"" + track + "bg-gray-700 \"><span class=\""
                + thumb + "translate-x-0\"></span></button>" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(render(component(Switch, c.props)), c.html);
}

namespace {

std::string collapsible_html(std::string_view title, bool open, std::string_view children)
{
    return std::string("<div class=\"p-5 w-full flex flex-col justify-center border border-dashed border-violet-500 rounded-lg gap-2\">")
        + "<button type=\"button\" aria-expanded=\"" + (open ? "true" : "false") + "\" aria-controls=\"zo-1\" "
        + "class=\"cursor-pointer select-none text-violet-200 text-lg flex items-center justify-between text-left\" data-zo-click><span>" + std::string(title)
        + "</span><span class=\"text-sm text-violet-400\"><svg class=\"h-5 w-5 text-violet-300\" data-lucide=\"" + (open ? "chevron-up" : "chevron-down")
        + "\" xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"20\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" "
          "stroke-linecap=\"round\" stroke-linejoin=\"round\" aria-hidden=\"true\"></svg></span></button>"
        + "<div id=\"zo-1\" class=\"" + (open ? "transition-all duration-200 opacity-100 max-h-[1000px]" : "transition-all duration-200 opacity-0 max-h-0 overflow-hidden")
        + "\"" + (open ? "" : " inert") + "><hr class=\"border-violet-500 py-2\">" + std::string(children) + "</div></div>";
}

Signal<bool> g_initially_open(false);

Element CollapsibleHost(const NoProps&)
{
    return component(Collapsible, { .title = "Setup Instructions:", .children = h("ol", {}, { h("li", {}, { "step" }) }), .initially_open = g_initially_open() });
}

}

TEST(Collapsible, a_closed_section_keeps_its_children_hidden_and_opens_on_click)
{
    g_initially_open.set(false);
    TestRenderer ui(component(CollapsibleHost, {}));
    EXPECT_EQ(without_ids(ui.html()), collapsible_html("Setup Instructions:", false, "<ol><li>step</li></ol>"));

    EXPECT_TRUE(ui.click_text("Setup Instructions:"));
    EXPECT_EQ(without_ids(ui.html()), collapsible_html("Setup Instructions:", true, "<ol><li>step</li></ol>"));

    // Only the first render reads initially_open.
    g_initially_open.set(false);
    ui.run_until_idle();
    EXPECT_NE(ui.html().find("chevron-up"), std::string::npos);
    EXPECT_TRUE(ui.click_text("Setup Instructions:"));
    g_initially_open.set(true);
    ui.run_until_idle();
    EXPECT_NE(ui.html().find("chevron-down"), std::string::npos);
}
