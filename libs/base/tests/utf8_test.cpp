#include <zo/utf8.hpp>

#include <gtest/gtest.h>

#include <string>

// Decoding and validating are one reading: a text the wire accepts decodes, and one it repairs
// does not.
TEST(Utf8, decoding_and_validating_agree_on_every_edge_of_the_encoding)
{
    struct {
        std::string_view text;
        std::u32string code_points; // empty when the text is not UTF-8
    } const cases[] = {
        { "", U"" },
        { "Zelo", U"Zelo" },
        { "\xC3\xA9", U"\u00E9" },
        { "\xE2\x82\xAC", U"\u20AC" },
        { "\xF0\x9F\x98\x80", U"\U0001F600" },
        { "\xF4\x8F\xBF\xBF", U"\U0010FFFF" },
        { "\xEF\xBF\xBD", U"\uFFFD" },
        { "\xC0\xAF", U"" },             // overlong "/"
        { "\xE0\x80\xAF", U"" },         // overlong, three bytes
        { "\xF0\x80\x80\xAF", U"" },     // overlong, four bytes
        { "\xED\xA0\x80", U"" },         // a surrogate
        { "\xF4\x90\x80\x80", U"" },     // above U+10FFFF
        { "\xF5\x80\x80\x80", U"" },     // a lead byte that never starts a sequence
        { "\xE2\x82", U"" },             // cut short
        { "a\x80", U"" },                // a stray continuation byte
    };
    for (auto const& c : cases) {
        bool const valid = !c.code_points.empty() || c.text.empty();
        EXPECT_EQ(zo::utf8::is_valid(c.text), valid) << testing::PrintToString(std::string(c.text));
        auto const decoded = zo::decode_utf8(c.text);
        EXPECT_EQ(decoded.has_value(), valid) << testing::PrintToString(std::string(c.text));
        if (decoded && valid) {
            EXPECT_EQ(*decoded, c.code_points) << testing::PrintToString(std::string(c.text));
        }
    }
}

TEST(Utf8, ill_formed_parts_are_replaced_one_maximal_subsequence_at_a_time)
{
    std::string repaired;
    zo::utf8::for_each_part(
        "a\xE2\x82" "b\xFF\xFE" "c", [&](std::string_view part) { repaired += part; }, [&] { repaired += "?"; });
    EXPECT_EQ(repaired, "a?b??c");
}
