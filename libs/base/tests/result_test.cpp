#include <zo/result.hpp>

#include <gtest/gtest.h>

#include <memory>

namespace {

zo::Result<std::unique_ptr<int>> parse_positive(int n)
{
    if (n <= 0)
        return zo::make_error("not positive");
    return std::make_unique<int>(n);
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
