#include <zo/result.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace {

zo::Result<std::unique_ptr<int>> parse_positive(int n)
{
    if (n <= 0)
        return zo::make_error("not positive");
    return std::make_unique<int>(n);
}

zo::Result<void> check_even(int n)
{
    if (n % 2 != 0)
        return zo::make_error("not even");
    return {};
}

// Both kinds of early return: a value taken out (move-only too), and a Result<void> checked.
zo::Result<int> halve_positive_even(int n, int* steps)
{
    auto owned = ZO_TRY(parse_positive(n));
    ++*steps;
    ZO_TRY(check_even(*owned));
    ++*steps;
    return *owned / 2;
}

}

TEST(Result, carries_a_move_only_value_or_an_error)
{
    auto good = parse_positive(4);
    ASSERT_TRUE(good.ok());
    auto owned = std::move(good).value();
    EXPECT_EQ(*owned, 4);

    auto const bad = parse_positive(0);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "not positive");

    zo::Result<void> const done;
    EXPECT_TRUE(done.ok());
    zo::Result<void> const failed = zo::make_error("x");
    EXPECT_EQ(failed.error().message, "x");
}

// A caller tells "not here" from "it broke" by the error alone, and the two never compare equal.
TEST(Result, an_unavailable_answer_is_told_apart_from_a_failure_with_the_same_words)
{
    zo::Result<int> const missing = zo::make_unavailable("no hot keys here");
    zo::Result<int> const broken = zo::make_error("no hot keys here");
    EXPECT_TRUE(missing.error().unavailable());
    EXPECT_FALSE(broken.error().unavailable());
    EXPECT_NE(missing.error(), broken.error());
    EXPECT_EQ(missing.error().message, broken.error().message);
}

TEST(Result, try_returns_the_first_error_and_goes_on_with_the_value_otherwise)
{
    struct {
        int n;
        std::optional<int> half;
        std::string error;
        int steps;
    } const cases[] = {
        { 8, 4, "", 2 },
        { -2, std::nullopt, "not positive", 0 },
        { 3, std::nullopt, "not even", 1 },
    };
    for (auto const& c : cases) {
        int steps = 0;
        auto const half = halve_positive_even(c.n, &steps);
        EXPECT_EQ(steps, c.steps) << c.n;
        if (c.half) {
            ASSERT_TRUE(half.ok()) << c.n;
            EXPECT_EQ(*half, *c.half);
        } else {
            ASSERT_FALSE(half.ok()) << c.n;
            EXPECT_EQ(half.error().message, c.error);
        }
    }
}
