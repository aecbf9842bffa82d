#include <storage/settings_codec.hpp>

#include <gtest/gtest.h>

#include <zlib.h>

using namespace zo::storage;

namespace {

std::vector<uint8_t> bytes(std::initializer_list<uint8_t> list) { return list; }

}

TEST(SettingsCodec, single_bytes_encode_to_the_known_level_9_streams)
{
    auto const no = encode_settings_text(bytes({ 0x00 }));
    ASSERT_TRUE(no.ok());
    EXPECT_EQ(*no, "78da63000000010001");
    auto const yes = encode_settings_text(bytes({ 0x01 }));
    ASSERT_TRUE(yes.ok());
    EXPECT_EQ(*yes, "78da63040000020002");
}

TEST(SettingsCodec, every_byte_value_survives_a_round_trip)
{
    std::vector<uint8_t> all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<uint8_t>(i));
    auto const text = encode_settings_text(all);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(decode_settings_text(*text), all);
}

TEST(SettingsCodec, decode_table)
{
    struct {
        std::string_view name;
        std::string_view text;
        std::optional<std::vector<uint8_t>> expected;
    } const cases[] = {
        { "lower case", "78da63000000010001", bytes({ 0x00 }) },
        { "upper case", "78DA63040000020002", bytes({ 0x01 }) },
        { "mixed case", "78dA63040000020002", bytes({ 0x01 }) },
        { "empty file", "", std::nullopt },
        { "odd length", "78da6300000001000", std::nullopt },
        { "two letters that are not hex", "zz", std::nullopt },
        { "hex with a space", "78da 63000000010001", std::nullopt },
        { "trailing line feed", "78da63000000010001\n", std::nullopt },
        { "not a zlib header", "0000", std::nullopt },
        { "gzip instead of zlib", "1f8b08000000000002036300008def02d201000000", std::nullopt },
        { "truncated stream", "78da630000", std::nullopt },
        { "wrong checksum", "78da63000000010002", std::nullopt },
        { "garbage after the stream", "78da6300000001000100", std::nullopt },
        { "a second stream after the first", "78da6300000001000178da63000000010001", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(decode_settings_text(c.text), c.expected) << c.name;
}

TEST(SettingsCodec, any_conforming_stream_is_read_not_only_level_9)
{
    std::vector<uint8_t> const value { 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 42 };
    for (int level : { 0, 1, 6 }) {
        uLongf size = compressBound(static_cast<uLong>(value.size()));
        std::vector<uint8_t> stream(size);
        ASSERT_EQ(compress2(stream.data(), &size, value.data(), static_cast<uLong>(value.size()), level), Z_OK);
        stream.resize(size);
        EXPECT_EQ(decode_settings_text(to_hex(stream)), value) << "level " << level;
    }
}

// A tiny file that inflates to gigabytes must not be followed to the end.
TEST(SettingsCodec, stream_inflating_past_the_limit_is_rejected)
{
    std::vector<uint8_t> const at_limit(max_inflated_size, 0);
    auto const ok_text = encode_settings_text(at_limit);
    ASSERT_TRUE(ok_text.ok());
    EXPECT_EQ(decode_settings_text(*ok_text).value_or(std::vector<uint8_t> {}).size(), max_inflated_size);

    std::vector<uint8_t> const past_limit(max_inflated_size + 1, 0);
    auto const big_text = encode_settings_text(past_limit);
    ASSERT_TRUE(big_text.ok());
    EXPECT_LT(big_text->size(), 4096u);
    EXPECT_EQ(decode_settings_text(*big_text), std::nullopt);
}
