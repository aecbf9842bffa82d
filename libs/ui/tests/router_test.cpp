#include <ui/router.hpp>
#include <ui/testing.hpp>

#include <gtest/gtest.h>

#include <charconv>

using namespace zo::ui;
using zo::ui::testing::TestRenderer;

namespace {

// Two pages: "/" and "/item/<number>".
struct TestRoute {
    std::optional<int> item;

    std::string to_text() const { return item ? "/item/" + std::to_string(*item) : "/"; }
    static std::optional<TestRoute> parse(std::string_view text)
    {
        if (text == "/")
            return TestRoute {};
        if (!text.starts_with("/item/"))
            return std::nullopt;
        int number = 0;
        auto digits = text.substr(6);
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        if (error != std::errc() || end != digits.data() + digits.size())
            return std::nullopt;
        return TestRoute { number };
    }
    friend bool operator==(const TestRoute&, const TestRoute&) = default;
};

using TestRouter = Router<TestRoute>;

Element Index(const NoProps&)
{
    auto router = use_context<TestRouter>();
    return h("div", {},
        {
            h("h1", {}, { "Index" }),
            h("button", { on_click([router](const Event&) { router.push(TestRoute { 1 }); }) }, { "open 1" }),
            h("button", { on_click([router](const Event&) { router.push_text("/nowhere"); }) }, { "open nowhere" }),
        });
}

struct ItemProps {
    int number;
    friend bool operator==(const ItemProps&, const ItemProps&) = default;
};

Element Item(const ItemProps& props)
{
    auto router = use_context<TestRouter>();
    auto clicks = use_signal(0);
    return h("div", {},
        {
            h("h1", {}, { "Item " + std::to_string(props.number) }),
            h("button", { on_click([clicks](const Event&) { clicks.set(clicks.peek() + 1); }) }, { "clicked " + std::to_string(clicks()) }),
            h("button", { on_click([router, next = props.number + 1](const Event&) { router.replace(TestRoute { next }); }) }, { "replace" }),
            when(router.can_go_back(), h("button", { on_click([router](const Event&) { router.go_back(); }) }, { "back" })),
        });
}

Element page_of(const TestRoute& route) { return route.item ? component(Item, { *route.item }) : component(Index, {}); }

TestRenderer make_app() { return TestRenderer(component(RouterView<TestRoute>, { .initial = TestRoute {}, .page = page_of })); }

}

TEST(Router, push_adds_history_and_going_back_returns)
{
    auto ui = make_app();
    EXPECT_TRUE(ui.has_text("Index"));
    EXPECT_TRUE(ui.click_text("open 1"));
    EXPECT_TRUE(ui.has_text("Item 1"));
    EXPECT_TRUE(ui.click_text("back"));
    EXPECT_TRUE(ui.has_text("Index"));
    EXPECT_FALSE(ui.has_text("back"));
}

TEST(Router, replace_leaves_no_entry_to_go_back_to)
{
    auto ui = make_app();
    EXPECT_TRUE(ui.click_text("open 1"));
    EXPECT_TRUE(ui.click_text("replace"));
    EXPECT_TRUE(ui.has_text("Item 2"));
    EXPECT_TRUE(ui.click_text("back"));
    EXPECT_TRUE(ui.has_text("Index"));
}

TEST(Router, a_page_shown_again_starts_anew)
{
    auto ui = make_app();
    EXPECT_TRUE(ui.click_text("open 1"));
    EXPECT_TRUE(ui.click_text("clicked 0"));
    EXPECT_TRUE(ui.has_text("clicked 1"));
    EXPECT_TRUE(ui.click_text("back"));
    EXPECT_TRUE(ui.click_text("open 1"));
    EXPECT_TRUE(ui.has_text("clicked 0"));
}

TEST(Router, a_text_that_names_no_route_shows_the_failure_view)
{
    auto ui = make_app();
    EXPECT_TRUE(ui.click_text("open nowhere"));
    EXPECT_FALSE(ui.has_text("Index"));
    ASSERT_TRUE(ui.find_by_role("alert"));
    EXPECT_EQ(ui.find_by_role("alert")->text_content(), "Page not foundNo page matches /nowhere.");
}

TEST(Router, history_operations_on_a_handle)
{
    TestRouter router(TestRoute {});
    EXPECT_FALSE(router.can_go_back());
    EXPECT_FALSE(router.go_back());
    router.push(TestRoute { 3 });
    router.replace_text("/item/4");
    ASSERT_EQ(router.history().size(), 2u);
    EXPECT_EQ(router.current().route, TestRoute { 4 });
    EXPECT_EQ(router.current().text, "/item/4");
    EXPECT_TRUE(router.go_back());
    EXPECT_EQ(router.current().route, TestRoute {});
}
