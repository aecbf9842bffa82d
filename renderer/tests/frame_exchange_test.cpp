#include <app/frame_exchange.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace zo::renderer {
namespace {

std::vector<uint8_t> filled(Region region, uint8_t value) { return std::vector<uint8_t>(std::size_t { region.width } * region.height * 4, value); }

TEST(FrameExchange, hands_over_only_what_changed_since_the_last_take)
{
    std::atomic<int> wakes { 0 };
    FrameExchange exchange([&] { ++wakes; });
    Size const size { 8, 4 };

    // A first frame of a desktop is whole, whatever part of it arrived.
    exchange.publish(1, size, { 2, 1, 2, 2 }, filled({ 2, 1, 2, 2 }, 7));
    auto first = exchange.take();
    ASSERT_EQ(first.uploads.size(), 1u);
    EXPECT_EQ(first.uploads[0].region, (Region { 0, 0, 8, 4 }));
    EXPECT_EQ(first.uploads[0].pixels[(1 * 8 + 2) * 4], 7);
    EXPECT_EQ(first.uploads[0].pixels[0], 0);
    EXPECT_TRUE(exchange.take().uploads.empty()) << "nothing new";

    // Two changes before a take go out as the one region that holds both, with the newest pixels.
    exchange.publish(1, size, { 0, 0, 1, 1 }, filled({ 0, 0, 1, 1 }, 1));
    exchange.publish(1, size, { 5, 2, 2, 1 }, filled({ 5, 2, 2, 1 }, 2));
    exchange.publish(1, size, { 0, 0, 1, 1 }, filled({ 0, 0, 1, 1 }, 3));
    auto second = exchange.take();
    ASSERT_EQ(second.uploads.size(), 1u);
    Region const joined { 0, 0, 7, 3 };
    EXPECT_EQ(second.uploads[0].region, joined);
    ASSERT_EQ(second.uploads[0].pixels.size(), std::size_t { 7 } * 3 * 4);
    EXPECT_EQ(second.uploads[0].pixels[0], 3);
    EXPECT_EQ(second.uploads[0].pixels[(2 * 7 + 5) * 4], 2);
    EXPECT_EQ(second.uploads[0].pixels[(1 * 7 + 2) * 4], 7) << "the unchanged pixels inside the region are the frame's";

    // A new size makes the whole frame new.
    exchange.publish(1, { 4, 2 }, { 0, 0, 1, 1 }, filled({ 0, 0, 1, 1 }, 9));
    auto third = exchange.take();
    ASSERT_EQ(third.uploads.size(), 1u);
    EXPECT_EQ(third.uploads[0].size, (Size { 4, 2 }));
    EXPECT_EQ(third.uploads[0].region, (Region { 0, 0, 4, 2 }));

    // A region outside the frame is refused, not written past it.
    exchange.publish(1, { 4, 2 }, { 3, 1, 2, 1 }, filled({ 3, 1, 2, 1 }, 5));
    EXPECT_TRUE(exchange.take().uploads.empty());

    exchange.publish_pointer({ 10, 20 });
    exchange.publish_pointer({ 11, 21 });
    auto pointer = exchange.take();
    ASSERT_TRUE(pointer.pointer);
    EXPECT_EQ(*pointer.pointer, (Pointer { 11, 21 }));
    EXPECT_FALSE(exchange.take().pointer);
    EXPECT_EQ(wakes.load(), 7) << "one for each change taken in, none for the refused region";
}

}
}
