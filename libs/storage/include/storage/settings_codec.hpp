#pragma once

// The text form of a settings file: the value's bytes, compressed into a zlib stream (RFC 1950) at
// the highest level, each byte of the stream written as two lowercase hexadecimal digits. The file
// holds nothing else. Any thread.

#include <zo/result.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zo::storage {

// Settings are tiny; a stream that inflates past this is treated as malformed, not followed.
inline constexpr size_t max_inflated_size = size_t { 1 } << 20;

[[nodiscard]] Result<std::string> encode_settings_text(std::span<uint8_t const> bytes);

// Nothing for an odd length, a character that is not a hexadecimal digit (either case), a
// malformed or truncated zlib stream, bytes after the end of the stream, or an empty text.
std::optional<std::vector<uint8_t>> decode_settings_text(std::string_view text);

// The two halves, for callers and tests that need one of them.
std::string to_hex(std::span<uint8_t const> bytes);
std::optional<std::vector<uint8_t>> from_hex(std::string_view text);
[[nodiscard]] Result<std::vector<uint8_t>> zlib_compress(std::span<uint8_t const> bytes);
std::optional<std::vector<uint8_t>> zlib_inflate(std::span<uint8_t const> stream, size_t max_size = max_inflated_size);

}
