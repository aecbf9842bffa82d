#include "models/app_update.hpp"

#include <gtest/gtest.h>

using zelo_orbyx::models::AppUpdate;

namespace {

AppUpdate sample()
{
    return { "1.0.0", "https://example.com/download", "abc123", "Fixes \"quotes\"\nand <tags>", "2024-05-01", "12 MB" };
}

}

TEST(AppUpdate, text_form_is_compact_json_in_field_order)
{
    EXPECT_EQ(sample().to_text(),
        R"({"version":"1.0.0","url":"https://example.com/download","checksum":"abc123","changelog":"Fixes \"quotes\"\nand <tags>",)"
        R"("releaseDate":"2024-05-01","size":"12 MB"})");
    EXPECT_EQ(AppUpdate::parse(sample().to_text()).value(), sample());
}

TEST(AppUpdate, reading_accepts_any_member_order_and_ignores_other_members)
{
    struct {
        std::string_view text;
        bool readable;
    } const cases[] = {
        { R"({"size":"12 MB","releaseDate":"2024-05-01","changelog":"Fixes \"quotes\"\nand <tags>","checksum":"abc123","url":"https://example.com/download","version":"1.0.0"})", true },
        { R"( {"version":"1.0.0","url":"https://example.com/download","checksum":"abc123","changelog":"Fixes \"quotes\"\nand <tags>","releaseDate":"2024-05-01","size":"12 MB","extra":7} )", true },
        { R"(["1.0.0","https://example.com/download","abc123","Fixes \"quotes\"\nand <tags>","2024-05-01","12 MB"])", true },
        // Each of the six keys exactly once, with a string value.
        { R"({"version":"1.0.0","url":"u","checksum":"c","changelog":"l","releaseDate":"d"})", false },
        { R"({"version":"1.0.0","version":"1.0.0","url":"u","checksum":"c","changelog":"l","releaseDate":"d","size":"s"})", false },
        { R"({"version":"1.0.0","url":"u","checksum":"c","changelog":"l","releaseDate":"d","size":12})", false },
        { R"({"version":"1.0.0","url":"u","checksum":"c","changelog":"l","release_date":"d","size":"s"})", false },
        { R"(["1.0.0","u","c","l","d"])", false },
        { R"(["1.0.0","u","c","l","d",6])", false },
        { R"({"version":"1.0.0","url":"u","checksum":"c","changelog":"l","releaseDate":"d","size":"s"} x)", false },
        { R"("1.0.0")", false },
        { "", false },
    };
    for (auto const& c : cases) {
        auto const read = AppUpdate::parse(c.text);
        EXPECT_EQ(read.ok(), c.readable) << c.text;
        if (read.ok()) {
            EXPECT_EQ(read.value(), sample()) << c.text;
        }
    }
}

TEST(AppUpdate, a_repeated_key_inside_a_nested_value_is_not_a_repeat)
{
    auto const read = AppUpdate::parse(R"({"version":"1","url":"u","checksum":"c","changelog":"l","releaseDate":"d","size":"s","x":{"version":"2"}})");
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value().version, "1");
}

TEST(AppUpdate, debug_form_names_each_field)
{
    EXPECT_EQ(debug_string(AppUpdate { "1.0.0", "u", "", "a\"b", "d", "s" }),
        R"(AppUpdate { version: "1.0.0", url: "u", checksum: "", changelog: "a\"b", release_date: "d", size: "s" })");
}
