#include "router.hpp"

#include <gtest/gtest.h>

using namespace zelo_orbyx;

namespace {

models::AppUpdate update_1_0_0()
{
    return { "1.0.0", "https://example.com/d?x=1&y=2", "sum", "New: 3D desktops / faster é", "2024-05-01", "12 MB" };
}

}

TEST(Route, each_page_has_its_text_form_and_reads_back)
{
    struct {
        Route route;
        std::string_view text;
    } const cases[] = {
        { Route::splash(), "/" },
        { Route::user_info(), "/user" },
        { Route::home(), "/home" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(c.route.to_text(), c.text);
        EXPECT_EQ(Route::parse(c.text), c.route) << c.text;
    }
}

TEST(Route, update_route_carries_the_percent_encoded_update_and_parses_back)
{
    auto const route = Route::update_page(update_1_0_0());
    auto const text = route.to_text();
    EXPECT_TRUE(text.starts_with("/update/%7B%22version%22%3A%221.0.0%22")) << text;
    // One path segment: nothing but unreserved characters and escapes after the prefix.
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%", 8), std::string::npos);
    EXPECT_NE(text.find("%C3%A9"), std::string::npos);
    EXPECT_EQ(Route::parse(text), route);
}

TEST(Route, texts_that_name_no_page_are_not_routes)
{
    auto const encoded = percent_encode(update_1_0_0().to_text());
    std::string const cases[] = {
        "",
        "/homes",
        "/user/",
        "/update",
        "/update/",
        "/update/" + encoded + "/more",
        "/update/" + encoded.substr(0, encoded.size() - 1),
        "/update/%7",
        "/update/%ZZ",
        "/update/" + percent_encode("{}"),
    };
    for (auto const& text : cases)
        EXPECT_FALSE(Route::parse(text).has_value()) << text;
}

TEST(Route, percent_coding_keeps_unreserved_bytes_and_escapes_the_rest)
{
    EXPECT_EQ(percent_encode("aZ09-._~ /%\"é"), "aZ09-._~%20%2F%25%22%C3%A9");
    EXPECT_EQ(percent_decode("%7b%7D%20x"), "{} x");
    EXPECT_EQ(percent_decode("%"), std::nullopt);
    EXPECT_EQ(percent_decode("%4"), std::nullopt);
    EXPECT_EQ(percent_decode("%g0"), std::nullopt);
}

// The checker once replaced whatever page was shown, so the update page had nothing to go back to.
TEST(update_page_opener, goes_on_top_of_a_page_but_takes_the_place_of_the_splash_and_of_an_update_page)
{
    auto const update = update_1_0_0();
    struct {
        Route shown;
        std::vector<std::string> history;
    } const cases[] = {
        { Route::home(), { "/home", Route::update_page(update).to_text() } },
        { Route::user_info(), { "/user", Route::update_page(update).to_text() } },
        { Route::splash(), { Route::update_page(update).to_text() } },
        { Route::update_page({ "0.9.0", "https://example.com", "c", "", "", "" }), { Route::update_page(update).to_text() } },
    };
    for (auto const& c : cases) {
        AppRouter router(Route::splash());
        router.replace(c.shown);
        update_page_opener(router)(update);
        std::vector<std::string> texts;
        for (auto const& location : router.history())
            texts.push_back(location.text);
        EXPECT_EQ(texts, c.history) << c.shown.to_text();
        EXPECT_EQ(router.current().route, Route::update_page(update));
    }
}
