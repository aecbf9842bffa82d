#pragma once

// The compact byte form in which settings are stored. Fields follow one another in declaration order
// with no names and no lengths except for texts:
//   bool          one byte, 0 or 1
//   u32           varint: 7 bits per byte, low group first, high bit set while more follow (1-5 bytes)
//   i32           zigzag-mapped, then as u32
//   f32, f64      IEEE 754, little-endian
//   text          byte length as a varint of up to 10 bytes (u64), then UTF-8
//   enumeration   the variant's index as a u32 varint
//   optional      0 when absent; 1 followed by the value when present
// The reader accepts only what forms a value: any other byte, an index out of range, a varint that
// does not fit its width, invalid UTF-8 or a premature end is a failure.
//
// Stored settings must stay readable across versions: never reorder fields or variants.
// Every function here may be called from any thread.

#include <common_zox/fps.hpp>
#include <common_zox/rendering_window.hpp>
#include <common_zox/resolution.hpp>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace common_zox {

class ByteWriter {
public:
    void write_bool(bool);
    void write_u32(uint32_t);
    void write_u64(uint64_t);
    void write_i32(int32_t);
    void write_f32(float);
    void write_f64(double);
    // A byte sequence that is not valid UTF-8 is written with U+FFFD in its place, so that what is
    // written can always be read back.
    void write_text(std::string_view);
    void write_enum_index(uint32_t);
    void write_option_tag(bool present);

    std::vector<uint8_t> const& bytes() const { return m_bytes; }
    std::vector<uint8_t> take() && { return std::move(m_bytes); }

private:
    std::vector<uint8_t> m_bytes;
};

// Every read returns nothing on failure; after a failure the reader's position is unspecified.
class ByteReader {
public:
    explicit ByteReader(std::span<uint8_t const> bytes)
        : m_bytes(bytes)
    {
    }

    std::optional<bool> read_bool();
    std::optional<uint32_t> read_u32();
    std::optional<uint64_t> read_u64();
    std::optional<int32_t> read_i32();
    std::optional<float> read_f32();
    std::optional<double> read_f64();
    std::optional<std::string> read_text();
    // An index below `variant_count`.
    std::optional<uint32_t> read_enum_index(uint32_t variant_count);
    std::optional<bool> read_option_tag();

    bool at_end() const { return m_position == m_bytes.size(); }
    std::size_t position() const { return m_position; }

private:
    std::optional<uint8_t> read_byte();

    std::span<uint8_t const> m_bytes;
    std::size_t m_position { 0 };
};

uint32_t zigzag_encode(int32_t);
int32_t zigzag_decode(uint32_t);

// Bool is a template so that no other argument type converts to it silently.
template<std::same_as<bool> B>
void encode(ByteWriter& writer, B value) { writer.write_bool(value); }
void encode(ByteWriter&, Resolution);
void encode(ByteWriter&, Fps);
void encode(ByteWriter&, RenderingWindowProperties const&);
void encode(ByteWriter&, RenderingWindow const&);
void encode(ByteWriter&, std::optional<RenderingWindow> const&);

bool decode(ByteReader&, bool&);
bool decode(ByteReader&, Resolution&);
bool decode(ByteReader&, Fps&);
bool decode(ByteReader&, RenderingWindowProperties&);
bool decode(ByteReader&, RenderingWindow&);
bool decode(ByteReader&, std::optional<RenderingWindow>&);

template<typename T>
std::vector<uint8_t> to_bytes(T const& value)
{
    ByteWriter writer;
    encode(writer, value);
    return std::move(writer).take();
}

// Nothing unless the bytes hold exactly one value of T: trailing bytes are rejected too.
template<typename T>
std::optional<T> from_bytes(std::span<uint8_t const> bytes)
{
    ByteReader reader(bytes);
    T value {};
    if (!decode(reader, value) || !reader.at_end())
        return std::nullopt;
    return value;
}

}
