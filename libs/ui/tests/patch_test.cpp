#include <ui/hooks.hpp>
#include <ui/html.hpp>
#include <ui/patch.hpp>
#include <ui/testing.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace zo::ui;
using zo::ui::testing::TestRenderer;

namespace {

RenderedNodes rendered(Element element) { return zo::ui::testing::render_nodes(std::move(element)); }

Element card(std::string label, std::string state = "off") { return h("div", { cls("card") }, { h("h2", {}, { text(std::move(label)) }), h("button", { attr("aria-label", state) }) }); }

ElementPatch replaced(std::vector<uint32_t> path, std::string html) { return { .path = std::move(path), .html = std::move(html), .tag = {}, .attributes = {} }; }

ElementPatch attributes(std::vector<uint32_t> path, std::string tag, std::vector<std::pair<std::string, std::string>> attributes)
{
    return { .path = std::move(path), .html = {}, .tag = std::move(tag), .attributes = std::move(attributes) };
}

}

TEST(Diff, the_smallest_elements_that_changed_are_replaced)
{
    using Patches = std::optional<std::vector<ElementPatch>>;
    struct {
        const char* what;
        Element before;
        Element after;
        Patches expected;
    } const cases[] = {
        { "nothing changed", h("main", {}, { card("a"), card("b") }), h("main", {}, { card("a"), card("b") }), std::vector<ElementPatch> {} },
        { "a text deep inside", h("main", {}, { card("a"), card("b") }), h("main", {}, { card("a"), card("B") }),
            std::vector<ElementPatch> { replaced({ 0, 1, 0 }, "<h2>B</h2>") } },
        { "an attribute", h("main", {}, { card("a"), card("b") }), h("main", {}, { card("a", "on"), card("b") }),
            std::vector<ElementPatch> { attributes({ 0, 0, 1 }, "button", { { "aria-label", "on" } }) } },
        { "two places", h("main", {}, { card("a", "on"), card("b") }), h("main", {}, { card("a"), card("b", "on") }),
            std::vector<ElementPatch> { attributes({ 0, 0, 1 }, "button", { { "aria-label", "off" } }), attributes({ 0, 1, 1 }, "button", { { "aria-label", "on" } }) } },
        // Element indices skip text nodes, as the page's children[] does.
        { "an element after text", h("main", {}, { text("x"), card("a") }), h("main", {}, { text("x"), card("a", "on") }),
            std::vector<ElementPatch> { attributes({ 0, 0, 1 }, "button", { { "aria-label", "on" } }) } },
        // Every attribute comes, as the page holds it: booleans and handlers too.
        { "an element and its child", h("div", {}, { h("button", { attr("aria-checked", false), attr("disabled", true), cls("off") }, { h("span", { cls("left") }) }) }),
            h("div", {}, { h("button", { attr("aria-checked", true), attr("disabled", true), cls("on") }, { h("span", { cls("right") }) }) }),
            std::vector<ElementPatch> {
                attributes({ 0, 0 }, "button", { { "aria-checked", "true" }, { "disabled", "" }, { "class", "on" } }),
                attributes({ 0, 0, 0 }, "span", { { "class", "right" } }),
            } },
        { "an attribute of an element whose children changed shape", h("div", { cls("a") }, { h("b") }), h("div", { cls("b") }, { h("b"), h("i") }),
            std::vector<ElementPatch> { replaced({ 0 }, "<div class=\"b\"><b></b><i></i></div>") } },
        // The page keeps the text being typed only through a replacement.
        { "an input's value", h("form", {}, { h("input", { attr("value", "a") }) }), h("form", {}, { h("input", { attr("value", "b") }) }),
            std::vector<ElementPatch> { replaced({ 0, 0 }, "<input value=\"b\">") } },
        { "a select's attribute", h("form", {}, { h("select", { cls("a") }, { h("option", {}, { text("1") }) }) }),
            h("form", {}, { h("select", { cls("b") }, { h("option", {}, { text("1") }) }) }), std::vector<ElementPatch> { replaced({ 0, 0 }, "<select class=\"b\"><option>1</option></select>") } },
        { "a child added: its parent", h("main", {}, { card("a") }), h("main", {}, { card("a"), card("b") }),
            std::vector<ElementPatch> { replaced({ 0 }, "<main>" + to_html(rendered(card("a"))) + to_html(rendered(card("b"))) + "</main>") } },
        { "a tag changed: its parent", h("main", {}, { h("b") }), h("main", {}, { h("i") }), std::vector<ElementPatch> { replaced({ 0 }, "<main><i></i></main>") } },
        { "a paragraph rendered again the same", h("div", {}, { h("p", {}, { h("b", {}, { text("1") }) }) }), h("div", {}, { h("p", {}, { h("b", {}, { text("1") }) }) }),
            std::vector<ElementPatch> {} },
        { "a paragraph is never entered", h("p", {}, { h("b", {}, { text("1") }) }), h("p", {}, { h("b", {}, { text("2") }) }),
            std::vector<ElementPatch> { replaced({ 0 }, "<p><b>2</b></p>") } },
        { "the top level changed shape", fragment({ h("main"), h("aside") }), h("main"), std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(diff_body(rendered(c.before), rendered(c.after)), c.expected) << c.what;
}

TEST(Diff, many_changes_send_the_whole_body)
{
    std::vector<Element> before;
    std::vector<Element> after;
    for (int i = 0; i < 40; ++i) {
        before.push_back(card(std::to_string(i)));
        after.push_back(card(std::to_string(i), "on"));
    }
    EXPECT_FALSE(diff_body(rendered(h("main", {}, before)), rendered(h("main", {}, after))));
    EXPECT_EQ(diff_body(rendered(h("main", {}, before)), rendered(h("main", {}, after)), 40)->size(), 40u);

    // An element whose attributes changed along with too many of its children is replaced whole.
    auto const patches = diff_body(rendered(h("div", {}, { h("main", { cls("a") }, before) })), rendered(h("div", {}, { h("main", { cls("b") }, after) })));
    ASSERT_TRUE(patches);
    ASSERT_EQ(patches->size(), 1u);
    EXPECT_EQ(patches->front().path, (std::vector<uint32_t> { 0, 0 }));
    EXPECT_TRUE(patches->front().html.starts_with("<main class=\"b\">")) << patches->front().html;
}

namespace {

struct RowProps {
    int number;
    friend bool operator==(const RowProps&, const RowProps&) = default;
};

int g_row_renders = 0;

Element Row(const RowProps& props)
{
    ++g_row_renders;
    auto on = use_signal(false);
    auto toggle = use_callback<const Event&>([on](const Event&) { on.set(!on.peek()); });
    return h("div", { cls("row") }, { text(std::to_string(props.number)), h("button", { on_click(toggle), attr("aria-pressed", on()) }) });
}

Element Rows(const NoProps&)
{
    std::vector<Element> rows;
    for (int i = 0; i < 64; ++i)
        rows.push_back(keyed(std::to_string(i), component(Row, { i })));
    return h("main", {}, std::move(rows));
}

}

// A change inside one component of many renders that one alone, keeps the other components'
// rendered nodes as they were, and comes out as one patch: its cost does not grow with the page.
TEST(Diff, one_component_of_many_changes_alone)
{
    TestRenderer ui(component(Rows, {}));
    auto const before = ui.body();
    auto const buttons = ui.find_all_by_tag("button");
    ASSERT_EQ(buttons.size(), 64u);
    auto const id = buttons[37]->listener("click");

    g_row_renders = 0;
    ASSERT_TRUE(ui.click(buttons[37]));
    ui.run_until_idle();
    EXPECT_EQ(g_row_renders, 1);

    auto const after = ui.body();
    ASSERT_EQ(after.size(), 1u);
    for (size_t i = 0; i < 64; ++i) {
        if (i == 37)
            continue;
        EXPECT_EQ(after[0]->children[i], before[0]->children[i]) << "row " << i << " was resolved again";
    }
    auto const patches = diff_body(before, after);
    auto const expected = std::vector<ElementPatch> { attributes({ 0, 37, 0 }, "button", { { "aria-pressed", "true" }, { "data-zo-click", std::to_string(id) } }) };
    EXPECT_EQ(patches, expected);

    // The other rows' handlers still answer.
    ASSERT_TRUE(ui.click(ui.find_all_by_tag("button")[3]));
    ui.run_until_idle();
    auto const* pressed = ui.find_all_by_tag("button")[3]->attribute("aria-pressed");
    ASSERT_NE(pressed, nullptr);
    EXPECT_EQ(*pressed, AttributeValue(true));
    EXPECT_EQ(diff_body(after, ui.body())->size(), 1u);
}
