// A settings file as the store reads it: hex text, then a zlib stream, then the byte form of the two
// values the hub stores (has_opened_first_time, a bool; selected_monitor, an optional display).
//
// Checked: a decoded text's bytes encode to a text that decodes to the same bytes, and a decoded
// value writes bytes that read back to a value writing the same bytes (floats are compared by their
// bytes, since a NaN is not equal to itself).

#include "../support.hpp"

#include <common_zox/byte_form.hpp>
#include <storage/settings_codec.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace {

using zo::fuzz::require;

template<typename T>
void read_value(std::span<uint8_t const> bytes)
{
    auto const value = common_zox::from_bytes<T>(bytes);
    if (!value)
        return;
    auto const written = common_zox::to_bytes(*value);
    auto const again = common_zox::from_bytes<T>(written);
    require(again.has_value(), "a written value reads back");
    require(common_zox::to_bytes(*again) == written, "a value read back writes the same bytes");
}

void read_values(std::span<uint8_t const> bytes)
{
    read_value<bool>(bytes);
    read_value<std::optional<common_zox::RenderingWindow>>(bytes);
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    zo::fuzz::quiet_log();
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    if (auto const bytes = zo::storage::decode_settings_text(text)) {
        auto const encoded = zo::storage::encode_settings_text(*bytes);
        require(encoded.ok(), "decoded bytes encode");
        require(zo::storage::decode_settings_text(*encoded) == bytes, "encoded bytes decode to themselves");
        read_values(*bytes);
    }
    // A mutated zlib stream rarely gets past its checksum, so the byte form also reads the input
    // as it is, as if it had come out of the stream.
    read_values(std::span<uint8_t const>(data, size));
    return 0;
}
