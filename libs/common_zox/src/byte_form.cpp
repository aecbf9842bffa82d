#include <zo/utf8.hpp>

#include <common_zox/byte_form.hpp>

#include <bit>
#include <cstring>

namespace common_zox {

namespace {

template<typename T>
void append_little_endian(std::vector<uint8_t>& bytes, T bits)
{
    for (std::size_t i = 0; i < sizeof bits; ++i)
        bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

}

uint32_t zigzag_encode(int32_t value)
{
    auto const bits = static_cast<uint32_t>(value);
    return (bits << 1) ^ (value < 0 ? 0xFFFFFFFFu : 0u);
}

int32_t zigzag_decode(uint32_t value) { return static_cast<int32_t>((value >> 1) ^ (0u - (value & 1u))); }

void ByteWriter::write_bool(bool value) { m_bytes.push_back(value ? 1 : 0); }

void ByteWriter::write_u64(uint64_t value)
{
    while (value >= 0x80) {
        m_bytes.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    m_bytes.push_back(static_cast<uint8_t>(value));
}

void ByteWriter::write_u32(uint32_t value) { write_u64(value); }

void ByteWriter::write_i32(int32_t value) { write_u32(zigzag_encode(value)); }

// The bits are copied, never converted, so NaN payloads and the sign of zero survive.
void ByteWriter::write_f32(float value) { append_little_endian(m_bytes, std::bit_cast<uint32_t>(value)); }

void ByteWriter::write_f64(double value) { append_little_endian(m_bytes, std::bit_cast<uint64_t>(value)); }

void ByteWriter::write_text(std::string_view text)
{
    if (zo::utf8::is_valid(text)) {
        write_u64(text.size());
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        return;
    }
    std::string repaired;
    zo::utf8::for_each_part(
        text, [&](std::string_view part) { repaired += part; }, [&] { repaired += zo::utf8::replacement; });
    write_text(repaired);
}

void ByteWriter::write_enum_index(uint32_t index) { write_u32(index); }

void ByteWriter::write_option_tag(bool present) { m_bytes.push_back(present ? 1 : 0); }

std::optional<uint8_t> ByteReader::read_byte()
{
    if (m_position >= m_bytes.size())
        return std::nullopt;
    return m_bytes[m_position++];
}

std::optional<bool> ByteReader::read_bool()
{
    auto const byte = read_byte();
    if (!byte || *byte > 1)
        return std::nullopt;
    return *byte == 1;
}

std::optional<bool> ByteReader::read_option_tag() { return read_bool(); }

std::optional<uint32_t> ByteReader::read_u32()
{
    uint32_t value = 0;
    for (int i = 0; i < 5; ++i) {
        auto const byte = read_byte();
        if (!byte)
            return std::nullopt;
        // The fifth byte carries the top four bits and must end the number.
        if (i == 4 && *byte > 0x0F)
            return std::nullopt;
        value |= static_cast<uint32_t>(*byte & 0x7F) << (7 * i);
        if (!(*byte & 0x80))
            return value;
    }
    return std::nullopt;
}

std::optional<uint64_t> ByteReader::read_u64()
{
    uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
        auto const byte = read_byte();
        if (!byte)
            return std::nullopt;
        // The tenth byte carries the top bit and must end the number.
        if (i == 9 && *byte > 0x01)
            return std::nullopt;
        value |= static_cast<uint64_t>(*byte & 0x7F) << (7 * i);
        if (!(*byte & 0x80))
            return value;
    }
    return std::nullopt;
}

std::optional<int32_t> ByteReader::read_i32()
{
    auto const value = read_u32();
    if (!value)
        return std::nullopt;
    return zigzag_decode(*value);
}

std::optional<float> ByteReader::read_f32()
{
    if (m_bytes.size() - m_position < 4)
        return std::nullopt;
    uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i)
        bits |= static_cast<uint32_t>(m_bytes[m_position + i]) << (8 * i);
    m_position += 4;
    return std::bit_cast<float>(bits);
}

std::optional<double> ByteReader::read_f64()
{
    if (m_bytes.size() - m_position < 8)
        return std::nullopt;
    uint64_t bits = 0;
    for (std::size_t i = 0; i < 8; ++i)
        bits |= static_cast<uint64_t>(m_bytes[m_position + i]) << (8 * i);
    m_position += 8;
    return std::bit_cast<double>(bits);
}

std::optional<std::string> ByteReader::read_text()
{
    auto const length = read_u64();
    if (!length || *length > m_bytes.size() - m_position)
        return std::nullopt;
    std::string text(reinterpret_cast<char const*>(m_bytes.data() + m_position), *length);
    if (!zo::utf8::is_valid(text))
        return std::nullopt;
    m_position += *length;
    return text;
}

std::optional<uint32_t> ByteReader::read_enum_index(uint32_t variant_count)
{
    auto const index = read_u32();
    if (!index || *index >= variant_count)
        return std::nullopt;
    return index;
}

void encode(ByteWriter& writer, Resolution value) { writer.write_enum_index(static_cast<uint32_t>(value)); }

void encode(ByteWriter& writer, Fps value) { writer.write_enum_index(static_cast<uint32_t>(value)); }

void encode(ByteWriter& writer, RenderingWindowProperties const& properties)
{
    writer.write_bool(properties.enabled);
    writer.write_bool(properties.is_virtual);
    encode(writer, properties.capture_resolution);
    encode(writer, properties.capture_fps);
}

void encode(ByteWriter& writer, RenderingWindow const& window)
{
    writer.write_u32(window.id);
    writer.write_text(window.name);
    writer.write_text(window.monitor_handle_name);
    writer.write_text(window.friendly_name);
    writer.write_i32(window.x);
    writer.write_i32(window.y);
    writer.write_u32(window.width);
    writer.write_u32(window.height);
    writer.write_f32(window.rotation);
    writer.write_f64(window.scale_factor);
    writer.write_f32(window.frequency);
    writer.write_bool(window.is_primary);
    encode(writer, window.properties);
}

void encode(ByteWriter& writer, std::optional<RenderingWindow> const& window)
{
    writer.write_option_tag(window.has_value());
    if (window)
        encode(writer, *window);
}

namespace {

// Stores a read value into `out`; false when the read failed.
template<typename T>
bool take(std::optional<T> read, T& out)
{
    if (!read)
        return false;
    out = std::move(*read);
    return true;
}

}

bool decode(ByteReader& reader, bool& value) { return take(reader.read_bool(), value); }

bool decode(ByteReader& reader, Resolution& value)
{
    auto const index = reader.read_enum_index(RESOLUTIONS.size());
    if (!index)
        return false;
    value = RESOLUTIONS[*index];
    return true;
}

bool decode(ByteReader& reader, Fps& value)
{
    auto const index = reader.read_enum_index(FPS.size());
    if (!index)
        return false;
    value = FPS[*index];
    return true;
}

bool decode(ByteReader& reader, RenderingWindowProperties& properties)
{
    return take(reader.read_bool(), properties.enabled)
        && take(reader.read_bool(), properties.is_virtual)
        && decode(reader, properties.capture_resolution)
        && decode(reader, properties.capture_fps);
}

bool decode(ByteReader& reader, RenderingWindow& window)
{
    return take(reader.read_u32(), window.id)
        && take(reader.read_text(), window.name)
        && take(reader.read_text(), window.monitor_handle_name)
        && take(reader.read_text(), window.friendly_name)
        && take(reader.read_i32(), window.x)
        && take(reader.read_i32(), window.y)
        && take(reader.read_u32(), window.width)
        && take(reader.read_u32(), window.height)
        && take(reader.read_f32(), window.rotation)
        && take(reader.read_f64(), window.scale_factor)
        && take(reader.read_f32(), window.frequency)
        && take(reader.read_bool(), window.is_primary)
        && decode(reader, window.properties);
}

bool decode(ByteReader& reader, std::optional<RenderingWindow>& window)
{
    auto const present = reader.read_option_tag();
    if (!present)
        return false;
    if (!*present) {
        window.reset();
        return true;
    }
    RenderingWindow value;
    if (!decode(reader, value))
        return false;
    window = std::move(value);
    return true;
}

}
