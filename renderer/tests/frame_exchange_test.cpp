#include <app/frame_exchange.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace zo::renderer {
namespace {

std::vector<uint8_t> filled(Region region, uint8_t value) { return std::vector<uint8_t>(std::size_t { region.width } * region.height * 4, value); }

// A desktop's true frame on the capture side and the panel's texture on the drawing side, which
// the uploads of each take are written into the way the drawing thread does.
struct Desktop {
    Size size;
    std::vector<uint8_t> frame;
    std::vector<uint8_t> texture;

    explicit Desktop(Size s)
        : size(s)
        , frame(std::size_t { s.width } * s.height * 4)
        , texture(frame.size())
    {
    }

    uint8_t* at(std::vector<uint8_t>& pixels, uint32_t x, uint32_t y) { return pixels.data() + (std::size_t { y } * size.width + x) * 4; }

    void paint(Region region, uint8_t value)
    {
        for (uint32_t y = region.y; y < region.y + region.height; ++y)
            std::memset(at(frame, region.x, y), value, std::size_t { region.width } * 4);
    }

    FrameRows rows(Region region) { return { at(frame, region.x, region.y), std::size_t { size.width } * 4, region }; }

    void apply(std::vector<Upload> const& uploads)
    {
        for (auto const& upload : uploads) {
            ASSERT_EQ(upload.size, size);
            ASSERT_EQ(upload.pixels.size(), std::size_t { upload.region.width } * upload.region.height * 4);
            for (uint32_t line = 0; line < upload.region.height; ++line)
                std::memcpy(at(texture, upload.region.x, upload.region.y + line), upload.pixels.data() + std::size_t { line } * upload.region.width * 4,
                    std::size_t { upload.region.width } * 4);
        }
    }
};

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
    EXPECT_FALSE(exchange.untaken(1));

    // Changes whose pixels came alone go out in their order, less those a later one covers.
    exchange.publish(1, size, { 0, 0, 1, 1 }, filled({ 0, 0, 1, 1 }, 1));
    exchange.publish(1, size, { 5, 2, 2, 1 }, filled({ 5, 2, 2, 1 }, 2));
    exchange.publish(1, size, { 0, 0, 2, 1 }, filled({ 0, 0, 2, 1 }, 3));
    EXPECT_EQ(exchange.untaken(1), (Region { 0, 0, 7, 3 }));
    auto second = exchange.take();
    ASSERT_EQ(second.uploads.size(), 2u);
    EXPECT_EQ(second.uploads[0].region, (Region { 5, 2, 2, 1 }));
    EXPECT_EQ(second.uploads[0].pixels, filled({ 5, 2, 2, 1 }, 2));
    EXPECT_EQ(second.uploads[1].region, (Region { 0, 0, 2, 1 }));
    EXPECT_EQ(second.uploads[1].pixels, filled({ 0, 0, 2, 1 }, 3));

    // A new size makes the whole frame new.
    exchange.publish(1, size, { 0, 0, 1, 1 }, filled({ 0, 0, 1, 1 }, 4));
    exchange.publish(1, { 4, 2 }, { 0, 0, 1, 1 }, filled({ 0, 0, 1, 1 }, 9));
    auto third = exchange.take();
    ASSERT_EQ(third.uploads.size(), 1u) << "what changed in the old size is gone with it";
    EXPECT_EQ(third.uploads[0].size, (Size { 4, 2 }));
    EXPECT_EQ(third.uploads[0].region, (Region { 0, 0, 4, 2 }));
    EXPECT_EQ(third.uploads[0].pixels[0], 9);

    exchange.blank(1);
    auto blank = exchange.take();
    ASSERT_EQ(blank.uploads.size(), 1u);
    EXPECT_EQ(blank.uploads[0].size, (Size {}));

    exchange.publish_pointer({ 10, 20 });
    exchange.publish_pointer({ 11, 21 });
    auto pointer = exchange.take();
    ASSERT_TRUE(pointer.pointer);
    EXPECT_EQ(*pointer.pointer, (Pointer { 11, 21 }));
    EXPECT_FALSE(exchange.take().pointer);
    EXPECT_EQ(wakes.load(), 9) << "one for each change taken in";
}

TEST(FrameExchange, refuses_pixels_that_do_not_hold_what_they_claim)
{
    std::vector<uint8_t> const pixels(64 * 4, 5);
    Size const size { 4, 2 };
    struct {
        std::string_view what;
        Region damage;
        FrameRows rows;
    } const cases[] = {
        { "damage past the frame's right", { 3, 1, 2, 1 }, { pixels.data(), 16, { 0, 0, 4, 2 } } },
        { "damage past the frame's bottom", { 0, 1, 1, 2 }, { pixels.data(), 16, { 0, 0, 4, 2 } } },
        { "rows past the frame", { 0, 0, 1, 1 }, { pixels.data(), 20, { 0, 0, 5, 2 } } },
        { "rows that miss part of the damage", { 1, 0, 2, 1 }, { pixels.data(), 16, { 2, 0, 2, 2 } } },
        { "rows closer than a row's pixels", { 0, 0, 4, 2 }, { pixels.data(), 12, { 0, 0, 4, 2 } } },
        { "no pixels", { 0, 0, 1, 1 }, { nullptr, 16, { 0, 0, 4, 2 } } },
    };
    for (auto const& each : cases) {
        int wakes = 0;
        FrameExchange exchange([&] { ++wakes; });
        exchange.publish(1, size, { 0, 0, 4, 2 }, std::span<uint8_t const>(pixels.data(), 32));
        exchange.take();
        exchange.publish(1, size, each.damage, each.rows);
        EXPECT_TRUE(exchange.take().uploads.empty()) << each.what;
        EXPECT_EQ(wakes, 1) << each.what;
    }
    FrameExchange exchange([] { });
    exchange.publish(1, size, { 0, 0, 2, 2 }, std::span<uint8_t const>(pixels.data(), 15));
    EXPECT_TRUE(exchange.take().uploads.empty()) << "fewer pixels than the region holds";
}

// The capture keeps its own whole frame; damage that joins before a take goes out as one region
// read from the newest frame, with the changes between the damaged parts too.
TEST(FrameExchange, joins_untaken_damage_into_one_region_read_from_the_newest_rows)
{
    Desktop desktop({ 16, 8 });
    FrameExchange exchange([] { });
    Region const whole { 0, 0, 16, 8 };
    desktop.paint(whole, 1);
    exchange.publish(1, desktop.size, whole, desktop.rows(whole));
    desktop.apply(exchange.take().uploads);

    desktop.paint({ 1, 1, 2, 2 }, 2);
    exchange.publish(1, desktop.size, { 1, 1, 2, 2 }, desktop.rows(whole));
    desktop.paint({ 10, 5, 3, 2 }, 3);
    exchange.publish(1, desktop.size, { 10, 5, 3, 2 }, desktop.rows(whole));
    auto const changes = exchange.take();
    ASSERT_EQ(changes.uploads.size(), 1u);
    EXPECT_EQ(changes.uploads[0].region, (Region { 1, 1, 12, 6 }));
    desktop.apply(changes.uploads);
    EXPECT_EQ(desktop.texture, desktop.frame);

    // Rows of just the damaged part plus what is untaken, as the X11 capture reads them again.
    desktop.paint({ 0, 0, 1, 1 }, 4);
    exchange.publish(1, desktop.size, { 0, 0, 1, 1 }, desktop.rows({ 0, 0, 1, 1 }));
    desktop.paint({ 3, 3, 1, 1 }, 5);
    auto const untaken = exchange.untaken(1);
    ASSERT_EQ(untaken, (Region { 0, 0, 1, 1 }));
    Region const read = Region { 3, 3, 1, 1 }.joined(*untaken);
    exchange.publish(1, desktop.size, { 3, 3, 1, 1 }, desktop.rows(read));
    auto const joined = exchange.take();
    ASSERT_EQ(joined.uploads.size(), 1u);
    EXPECT_EQ(joined.uploads[0].region, read);
    desktop.apply(joined.uploads);
    EXPECT_EQ(desktop.texture, desktop.frame);
}

TEST(FrameExchange, reads_rows_with_padding_and_red_first_into_the_x_servers_order)
{
    FrameExchange exchange([] { });
    // Two pixels a row, rows 12 bytes apart.
    std::vector<uint8_t> const rows = { 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 9, 10, 11, 12, 13, 14, 15, 16, 0, 0, 0, 0 };
    Region const whole { 0, 0, 2, 2 };
    struct {
        ByteOrder order;
        std::vector<uint8_t> expected;
    } const cases[] = {
        { ByteOrder::BlueFirst, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 } },
        { ByteOrder::RedFirst, { 3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16 } },
    };
    for (auto const& each : cases) {
        exchange.publish(1, { 2, 2 }, whole, FrameRows { rows.data(), 12, whole, each.order });
        auto const changes = exchange.take();
        ASSERT_EQ(changes.uploads.size(), 1u);
        EXPECT_EQ(changes.uploads[0].pixels, each.expected);
    }
    // One pixel of the second row, from rows that start at the frame's top left.
    exchange.publish(1, { 2, 2 }, { 1, 1, 1, 1 }, FrameRows { rows.data(), 12, whole, ByteOrder::BlueFirst });
    auto const one = exchange.take();
    ASSERT_EQ(one.uploads.size(), 1u);
    EXPECT_EQ(one.uploads[0].pixels, (std::vector<uint8_t> { 13, 14, 15, 16 }));
}

// Random changes, sometimes with the whole frame's rows and sometimes with the damaged part's
// alone, taken at random moments: after each take the texture is the desktop's frame.
TEST(FrameExchange, uploads_of_each_take_bring_the_texture_to_the_newest_frame)
{
    std::mt19937 random(43);
    Desktop desktop({ 24, 12 });
    FrameExchange exchange([] { });
    Region const whole { 0, 0, desktop.size.width, desktop.size.height };
    exchange.publish(1, desktop.size, whole, desktop.rows(whole));
    desktop.apply(exchange.take().uploads);
    std::size_t most_uploads = 0;
    for (int step = 0; step < 2000; ++step) {
        uint32_t const x = random() % desktop.size.width;
        uint32_t const y = random() % desktop.size.height;
        Region const damage { x, y, static_cast<uint32_t>(1 + random() % (desktop.size.width - x)), static_cast<uint32_t>(1 + random() % (desktop.size.height - y)) };
        desktop.paint(damage, static_cast<uint8_t>(step));
        switch (random() % 3) {
        case 0:
            exchange.publish(1, desktop.size, damage, desktop.rows(whole));
            break;
        case 1:
            exchange.publish(1, desktop.size, damage, desktop.rows(damage));
            break;
        default: {
            auto const untaken = exchange.untaken(1);
            Region const read = untaken ? damage.joined(*untaken) : damage;
            exchange.publish(1, desktop.size, damage, desktop.rows(read));
        }
        }
        if (random() % 4 == 0) {
            auto const changes = exchange.take();
            most_uploads = std::max(most_uploads, changes.uploads.size());
            desktop.apply(changes.uploads);
            ASSERT_EQ(desktop.texture, desktop.frame) << "step " << step;
        }
    }
    EXPECT_GT(most_uploads, 1u) << "the cases include changes that go out as several uploads";
}

}
}
