#include <common_zox/fps.hpp>
#include <common_zox/resolution.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <vector>

using namespace common_zox;

TEST(Resolution, from_string_matches_the_display_text_exactly)
{
    struct {
        std::string_view text;
        std::optional<Resolution> value;
    } const cases[] = {
        { "480p", Resolution::R480p },
        { "720p", Resolution::R720p },
        { "1080p", Resolution::R1080p },
        { "1440p", Resolution::R1440p },
        { "2160p", Resolution::R2160p },
        { "4320p", Resolution::R4320p },
        { "Captured", Resolution::Captured },
        { "1080P", std::nullopt },
        { " 1080p", std::nullopt },
        { "1080p ", std::nullopt },
        { "R1080p", std::nullopt },
        { "captured", std::nullopt },
        { "", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(from_string<Resolution>(c.text), c.value) << c.text;
}

TEST(Fps, from_string_matches_the_display_text_exactly)
{
    struct {
        std::string_view text;
        std::optional<Fps> value;
    } const cases[] = {
        { "30", Fps::F30 },
        { "60", Fps::F60 },
        { "75", Fps::F75 },
        { "90", Fps::F90 },
        { "120", Fps::F120 },
        { "060", std::nullopt },
        { "120 ", std::nullopt },
        { "F60", std::nullopt },
        { "", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(from_string<Fps>(c.text), c.value) << c.text;
}

TEST(Resolution, iter_lists_every_variant_in_index_order_and_texts_round_trip)
{
    auto const all = iter<Resolution>();
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all.front(), Resolution::R480p);
    EXPECT_EQ(all.back(), Resolution::Captured);
    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(all[i]), i);
        EXPECT_EQ(from_string<Resolution>(to_string(all[i])), all[i]);
        EXPECT_EQ(from_variant_name<Resolution>(variant_name(all[i])), all[i]);
        names.push_back(variant_name(all[i]));
    }
    EXPECT_EQ(names, (std::vector<std::string_view> { "R480p", "R720p", "R1080p", "R1440p", "R2160p", "R4320p", "Captured" }));
    EXPECT_EQ(fmt::format("{}", Resolution::R2160p), "R2160p");
    EXPECT_EQ(from_variant_name<Resolution>("2160p"), std::nullopt);
}

TEST(Fps, iter_lists_every_variant_in_index_order_and_texts_round_trip)
{
    auto const all = iter<Fps>();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all.front(), Fps::F30);
    EXPECT_EQ(all.back(), Fps::F120);
    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(all[i]), i);
        EXPECT_EQ(from_string<Fps>(to_string(all[i])), all[i]);
        EXPECT_EQ(from_variant_name<Fps>(variant_name(all[i])), all[i]);
        names.push_back(variant_name(all[i]));
    }
    EXPECT_EQ(names, (std::vector<std::string_view> { "F30", "F60", "F75", "F90", "F120" }));
    EXPECT_EQ(fmt::format("{}", Fps::F75), "F75");
    EXPECT_EQ(from_variant_name<Fps>("75"), std::nullopt);
}
