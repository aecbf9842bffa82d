#include <common_zox/byte_form.hpp>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

using namespace common_zox;

namespace {

using Bytes = std::vector<uint8_t>;

RenderingWindow sample_window()
{
    RenderingWindow window;
    window.id = 300;
    window.name = "A";
    window.monitor_handle_name = "";
    window.friendly_name = "\xC3\xA9";
    window.x = -1;
    window.y = 2;
    window.width = 3840;
    window.height = 2160;
    window.rotation = 0.0f;
    window.scale_factor = 2.0;
    window.frequency = 60.0f;
    window.is_primary = true;
    window.properties = { .enabled = true, .is_virtual = false, .capture_resolution = Resolution::R1080p, .capture_fps = Fps::F60 };
    return window;
}

// The sample above, present, worked out by hand field by field.
Bytes const sample_bytes = {
    0x01,                                           // present
    0xAC, 0x02,                                     // id 300
    0x01, 'A',                                      // name
    0x00,                                           // monitor_handle_name ""
    0x02, 0xC3, 0xA9,                               // friendly_name
    0x01,                                           // x -1
    0x04,                                           // y 2
    0x80, 0x1E,                                     // width 3840
    0xF0, 0x10,                                     // height 2160
    0x00, 0x00, 0x00, 0x00,                         // rotation 0.0f
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, // scale_factor 2.0
    0x00, 0x00, 0x70, 0x42,                         // frequency 60.0f
    0x01,                                           // is_primary
    0x01, 0x00,                                     // enabled, is_virtual
    0x02,                                           // R1080p
    0x01,                                           // F60
};

std::optional<std::optional<RenderingWindow>> read_selected(Bytes const& bytes)
{
    return from_bytes<std::optional<RenderingWindow>>(bytes);
}

}

TEST(ByteForm, unsigned_varints_split_into_seven_bit_groups_low_first)
{
    struct {
        uint32_t value;
        Bytes bytes;
    } const cases[] = {
        { 0, { 0x00 } },
        { 1, { 0x01 } },
        { 127, { 0x7F } },
        { 128, { 0x80, 0x01 } },
        { 300, { 0xAC, 0x02 } },
        { 16383, { 0xFF, 0x7F } },
        { 16384, { 0x80, 0x80, 0x01 } },
        { 0x0FFFFFFF, { 0xFF, 0xFF, 0xFF, 0x7F } },
        { 0x10000000, { 0x80, 0x80, 0x80, 0x80, 0x01 } },
        { 0xFFFFFFFF, { 0xFF, 0xFF, 0xFF, 0xFF, 0x0F } },
    };
    for (auto const& c : cases) {
        ByteWriter writer;
        writer.write_u32(c.value);
        EXPECT_EQ(writer.bytes(), c.bytes) << c.value;
        ByteReader reader(c.bytes);
        EXPECT_EQ(reader.read_u32(), c.value);
        EXPECT_TRUE(reader.at_end());
    }
}

TEST(ByteForm, signed_integers_are_zigzag_mapped)
{
    struct {
        int32_t value;
        Bytes bytes;
    } const cases[] = {
        { 0, { 0x00 } },
        { -1, { 0x01 } },
        { 1, { 0x02 } },
        { -2, { 0x03 } },
        { 63, { 0x7E } },
        { -64, { 0x7F } },
        { 64, { 0x80, 0x01 } },
        { std::numeric_limits<int32_t>::max(), { 0xFE, 0xFF, 0xFF, 0xFF, 0x0F } },
        { std::numeric_limits<int32_t>::min(), { 0xFF, 0xFF, 0xFF, 0xFF, 0x0F } },
    };
    for (auto const& c : cases) {
        ByteWriter writer;
        writer.write_i32(c.value);
        EXPECT_EQ(writer.bytes(), c.bytes) << c.value;
        ByteReader reader(c.bytes);
        EXPECT_EQ(reader.read_i32(), c.value);
        EXPECT_TRUE(reader.at_end());
    }
}

TEST(ByteForm, varints_that_do_not_fit_their_width_or_end_early_are_rejected)
{
    struct {
        Bytes bytes;
        std::optional<uint32_t> value;
    } const cases[] = {
        { {}, std::nullopt },
        { { 0x80 }, std::nullopt },
        { { 0xFF, 0xFF, 0xFF, 0xFF }, std::nullopt },
        { { 0x80, 0x80, 0x80, 0x80, 0x10 }, std::nullopt },
        { { 0x80, 0x80, 0x80, 0x80, 0x8F, 0x00 }, std::nullopt },
        { { 0xFF, 0xFF, 0xFF, 0xFF, 0x1F }, std::nullopt },
        { { 0x80, 0x80, 0x80, 0x80, 0x0F }, 0xF0000000 },
        // A longer form than needed still fits the width, so it is read.
        { { 0x80, 0x00 }, 0 },
    };
    for (auto const& c : cases) {
        ByteReader reader(c.bytes);
        EXPECT_EQ(reader.read_u32(), c.value) << testing::PrintToString(c.bytes);
    }

    Bytes const longest_u64 = { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01 };
    EXPECT_EQ(ByteReader(longest_u64).read_u64(), std::numeric_limits<uint64_t>::max());
    Bytes too_wide_u64 = longest_u64;
    too_wide_u64.back() = 0x02;
    EXPECT_EQ(ByteReader(too_wide_u64).read_u64(), std::nullopt);
    Bytes eleven_bytes(10, 0x80);
    eleven_bytes.push_back(0x00);
    EXPECT_EQ(ByteReader(eleven_bytes).read_u64(), std::nullopt);
}

TEST(ByteForm, floats_are_little_endian_ieee_bits)
{
    ByteWriter writer;
    writer.write_f32(1.0f);
    writer.write_f64(-2.5);
    EXPECT_EQ(writer.bytes(), (Bytes { 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xC0 }));

    Bytes const short_float = { 0x00, 0x00, 0x80 };
    EXPECT_EQ(ByteReader(short_float).read_f32(), std::nullopt);
    Bytes const short_double(7, 0x00);
    EXPECT_EQ(ByteReader(short_double).read_f64(), std::nullopt);
}

TEST(ByteForm, texts_need_their_whole_length_in_valid_utf8)
{
    struct {
        Bytes bytes;
        std::optional<std::string> text;
    } const cases[] = {
        { { 0x00 }, "" },
        { { 0x03, 'a', 'b', 'c' }, "abc" },
        { { 0x04, 0xF0, 0x9F, 0x98, 0x80 }, "\xF0\x9F\x98\x80" },
        { { 0x04, 'a', 'b', 'c' }, std::nullopt },
        { { 0x80 }, std::nullopt },
        { { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 'a' }, std::nullopt },
        { { 0x01, 0xFF }, std::nullopt },
        { { 0x01, 0x80 }, std::nullopt },
        { { 0x02, 0xC0, 0x80 }, std::nullopt },       // overlong NUL
        { { 0x03, 0xED, 0xA0, 0x80 }, std::nullopt }, // surrogate
        { { 0x04, 0xF4, 0x90, 0x80, 0x80 }, std::nullopt }, // above U+10FFFF
        { { 0x02, 0xE2, 0x82 }, std::nullopt },       // truncated sequence
    };
    for (auto const& c : cases) {
        ByteReader reader(c.bytes);
        EXPECT_EQ(reader.read_text(), c.text) << testing::PrintToString(c.bytes);
    }
}

TEST(ByteForm, texts_that_are_not_utf8_are_written_so_they_read_back)
{
    ByteWriter writer;
    writer.write_text("a\xFF"
                      "b\xE2\x82");
    ByteReader reader(writer.bytes());
    EXPECT_EQ(reader.read_text(), "a\xEF\xBF\xBD"
                                  "b\xEF\xBF\xBD");
    EXPECT_TRUE(reader.at_end());
}

TEST(ByteForm, booleans_read_only_zero_or_one_and_nothing_after)
{
    struct {
        Bytes bytes;
        std::optional<bool> value;
    } const cases[] = {
        { { 0x00 }, false },
        { { 0x01 }, true },
        { { 0x02 }, std::nullopt },
        { { 0xFF }, std::nullopt },
        { {}, std::nullopt },
        { { 0x01, 0x00 }, std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(from_bytes<bool>(c.bytes), c.value) << testing::PrintToString(c.bytes);
    EXPECT_EQ(to_bytes(false), Bytes { 0x00 });
    EXPECT_EQ(to_bytes(true), Bytes { 0x01 });
}

TEST(ByteForm, enumerations_are_their_index_and_reject_indices_out_of_range)
{
    for (std::size_t i = 0; i < RESOLUTIONS.size(); ++i) {
        EXPECT_EQ(to_bytes(RESOLUTIONS[i]), Bytes { static_cast<uint8_t>(i) });
        EXPECT_EQ(from_bytes<Resolution>(Bytes { static_cast<uint8_t>(i) }), RESOLUTIONS[i]);
    }
    for (std::size_t i = 0; i < FPS.size(); ++i) {
        EXPECT_EQ(to_bytes(FPS[i]), Bytes { static_cast<uint8_t>(i) });
        EXPECT_EQ(from_bytes<Fps>(Bytes { static_cast<uint8_t>(i) }), FPS[i]);
    }
    EXPECT_EQ(from_bytes<Resolution>(Bytes { 0x07 }), std::nullopt);
    EXPECT_EQ(from_bytes<Fps>(Bytes { 0x05 }), std::nullopt);
    EXPECT_EQ(from_bytes<Resolution>(Bytes { 0x86, 0x00 }), Resolution::Captured);
}

TEST(ByteForm, selected_monitor_encodes_fields_in_declaration_order)
{
    EXPECT_EQ(to_bytes(std::optional<RenderingWindow>(sample_window())), sample_bytes);
    EXPECT_EQ(read_selected(sample_bytes), std::optional<RenderingWindow>(sample_window()));
}

TEST(ByteForm, absent_selected_monitor_is_the_single_byte_zero)
{
    EXPECT_EQ(to_bytes(std::optional<RenderingWindow>()), Bytes { 0x00 });
    auto const read = read_selected({ 0x00 });
    ASSERT_TRUE(read.has_value());
    EXPECT_FALSE(read->has_value());
}

TEST(ByteForm, malformed_selected_monitor_is_rejected)
{
    auto with = [](std::size_t index, uint8_t byte) {
        Bytes bytes = sample_bytes;
        bytes[index] = byte;
        return bytes;
    };
    auto const resolution_index = sample_bytes.size() - 2;
    auto const fps_index = sample_bytes.size() - 1;
    auto const is_primary_index = sample_bytes.size() - 5;
    Bytes trailing = sample_bytes;
    trailing.push_back(0x00);

    struct {
        char const* what;
        Bytes bytes;
    } const cases[] = {
        { "option byte 2", with(0, 0x02) },
        { "resolution index 7", with(resolution_index, 0x07) },
        { "fps index 5", with(fps_index, 0x05) },
        { "is_primary byte 2", with(is_primary_index, 0x02) },
        { "name not utf-8", with(4, 0xFF) },
        { "trailing byte", trailing },
        { "empty", {} },
    };
    for (auto const& c : cases)
        EXPECT_EQ(read_selected(c.bytes), std::nullopt) << c.what;

    // A fifth id byte above 15 does not fit 32 bits.
    Bytes wide_id = { 0x01, 0x80, 0x80, 0x80, 0x80, 0x10 };
    wide_id.insert(wide_id.end(), sample_bytes.begin() + 3, sample_bytes.end());
    EXPECT_EQ(read_selected(wide_id), std::nullopt);
    wide_id[5] = 0x01;
    EXPECT_TRUE(read_selected(wide_id).has_value());
}

// Catches a reader that runs past the end or treats missing bytes as zeros.
TEST(ByteForm, every_truncation_of_a_record_is_rejected)
{
    for (std::size_t length = 0; length < sample_bytes.size(); ++length) {
        Bytes const prefix(sample_bytes.begin(), sample_bytes.begin() + length);
        EXPECT_EQ(read_selected(prefix), std::nullopt) << length;
    }
}

TEST(ByteForm, record_round_trips_bit_for_bit)
{
    RenderingWindow window;
    window.id = std::numeric_limits<uint32_t>::max();
    window.name = "Display \xE6\x98\xBE\xE7\xA4\xBA";
    window.monitor_handle_name = std::string(200, 'm');
    window.friendly_name = "with \"quotes\" and \\ and \n";
    window.x = std::numeric_limits<int32_t>::min();
    window.y = std::numeric_limits<int32_t>::max();
    window.width = 0;
    window.height = std::numeric_limits<uint32_t>::max();
    window.rotation = std::bit_cast<float>(0x7FA00001u); // signalling NaN with a payload
    window.scale_factor = -0.0;
    window.frequency = std::bit_cast<float>(0xFFC12345u);
    window.is_primary = false;
    window.properties = { .enabled = false, .is_virtual = true, .capture_resolution = Resolution::Captured, .capture_fps = Fps::F120 };

    auto const read = from_bytes<RenderingWindow>(to_bytes(window));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->id, window.id);
    EXPECT_EQ(read->name, window.name);
    EXPECT_EQ(read->monitor_handle_name, window.monitor_handle_name);
    EXPECT_EQ(read->friendly_name, window.friendly_name);
    EXPECT_EQ(read->x, window.x);
    EXPECT_EQ(read->y, window.y);
    EXPECT_EQ(read->width, window.width);
    EXPECT_EQ(read->height, window.height);
    EXPECT_EQ(std::bit_cast<uint32_t>(read->rotation), 0x7FA00001u);
    EXPECT_EQ(std::bit_cast<uint64_t>(read->scale_factor), std::bit_cast<uint64_t>(-0.0));
    EXPECT_EQ(std::bit_cast<uint32_t>(read->frequency), 0xFFC12345u);
    EXPECT_EQ(read->is_primary, window.is_primary);
    EXPECT_EQ(read->properties, window.properties);
    EXPECT_EQ(to_bytes(*read), to_bytes(window));
}
