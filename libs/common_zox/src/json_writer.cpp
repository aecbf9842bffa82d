#include <zo/utf8.hpp>

#include <common_zox/json.hpp>

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <system_error>

namespace common_zox {

namespace {

// Shapes the shortest digits of a value the way JavaScript prints numbers, keeping ".0" on
// integral values so that the renderer reads them as floats.
template<typename F>
std::string shortest_text(F value)
{
    if (!std::isfinite(value))
        return "null";

    char buffer[64];
    auto const [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    assert(error == std::errc {});
    std::string_view const scientific(buffer, end - buffer);

    // "-d.ddde-XX": the sign, the significant digits and the decimal exponent.
    bool const negative = scientific.front() == '-';
    auto const e = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
        if (c != '.')
            digits += c;
    }
    int exponent = 0;
    auto const exponent_text = scientific.substr(e + 1);
    auto const exponent_start = exponent_text.front() == '+' ? exponent_text.data() + 1 : exponent_text.data();
    std::from_chars(exponent_start, exponent_text.data() + exponent_text.size(), exponent);

    std::string text = negative ? "-" : "";
    auto const count = static_cast<int>(digits.size());
    if (exponent >= 21 || exponent < -6) {
        text += digits[0];
        if (count > 1) {
            text += '.';
            text.append(digits, 1);
        }
        text += 'e';
        text += std::to_string(exponent);
    } else if (exponent >= count - 1) {
        text += digits;
        text.append(exponent - (count - 1), '0');
        text += ".0";
    } else if (exponent >= 0) {
        text.append(digits, 0, exponent + 1);
        text += '.';
        text.append(digits, exponent + 1);
    } else {
        text += "0.";
        text.append(-exponent - 1, '0');
        text += digits;
    }
    return text;
}

void append_escaped(std::string& out, std::string_view valid_text)
{
    static constexpr char hex[] = "0123456789abcdef";
    for (char c : valid_text) {
        auto const byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0xF];
            } else {
                out += c;
            }
        }
    }
}

}

std::string json_number(float value) { return shortest_text(value); }
std::string json_number(double value) { return shortest_text(value); }

void JsonWriter::before_value()
{
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    if (!m_has_member.empty()) {
        if (m_has_member.back())
            m_text += ',';
        m_has_member.back() = true;
    }
}

void JsonWriter::begin_object()
{
    before_value();
    m_text += '{';
    m_has_member.push_back(false);
}

void JsonWriter::end_object()
{
    assert(!m_has_member.empty() && !m_after_key);
    m_has_member.pop_back();
    m_text += '}';
}

void JsonWriter::begin_array()
{
    before_value();
    m_text += '[';
    m_has_member.push_back(false);
}

void JsonWriter::end_array()
{
    assert(!m_has_member.empty() && !m_after_key);
    m_has_member.pop_back();
    m_text += ']';
}

void JsonWriter::key(std::string_view name)
{
    write_string(name);
    m_text += ':';
    m_after_key = true;
}

void JsonWriter::write_string(std::string_view text)
{
    before_value();
    m_text += '"';
    // Names, handles and enumeration texts are nearly always printable ASCII, which goes as it is.
    bool const plain = std::all_of(text.begin(), text.end(), [](char c) {
        auto const byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
    });
    if (plain) {
        m_text += text;
        m_text += '"';
        return;
    }
    zo::utf8::for_each_part(
        text, [&](std::string_view part) { append_escaped(m_text, part); },
        [&] { m_text += zo::utf8::replacement; });
    m_text += '"';
}

void JsonWriter::write_bool(bool value)
{
    before_value();
    m_text += value ? "true" : "false";
}

void JsonWriter::write_null()
{
    before_value();
    m_text += "null";
}

void JsonWriter::write_u32(uint32_t value)
{
    before_value();
    m_text += std::to_string(value);
}

void JsonWriter::write_i32(int32_t value)
{
    before_value();
    m_text += std::to_string(value);
}

void JsonWriter::write_f32(float value)
{
    before_value();
    m_text += json_number(value);
}

void JsonWriter::write_f64(double value)
{
    before_value();
    m_text += json_number(value);
}

void write_json(JsonWriter& writer, Resolution value) { writer.write_string(variant_name(value)); }

void write_json(JsonWriter& writer, Fps value) { writer.write_string(variant_name(value)); }

void write_json(JsonWriter& writer, RenderingWindowProperties const& properties)
{
    writer.begin_object();
    writer.key("enabled");
    writer.write_bool(properties.enabled);
    writer.key("is_virtual");
    writer.write_bool(properties.is_virtual);
    writer.key("capture_resolution");
    write_json(writer, properties.capture_resolution);
    writer.key("capture_fps");
    write_json(writer, properties.capture_fps);
    writer.end_object();
}

void write_json(JsonWriter& writer, RenderingWindow const& window)
{
    writer.begin_object();
    writer.key("id");
    writer.write_u32(window.id);
    writer.key("name");
    writer.write_string(window.name);
    writer.key("monitor_handle_name");
    writer.write_string(window.monitor_handle_name);
    writer.key("friendly_name");
    writer.write_string(window.friendly_name);
    writer.key("x");
    writer.write_i32(window.x);
    writer.key("y");
    writer.write_i32(window.y);
    writer.key("width");
    writer.write_u32(window.width);
    writer.key("height");
    writer.write_u32(window.height);
    writer.key("rotation");
    writer.write_f32(window.rotation);
    writer.key("scale_factor");
    writer.write_f64(window.scale_factor);
    writer.key("frequency");
    writer.write_f32(window.frequency);
    writer.key("is_primary");
    writer.write_bool(window.is_primary);
    writer.key("properties");
    write_json(writer, window.properties);
    writer.end_object();
}

void write_json(JsonWriter& writer, ServerMessage const& message)
{
    auto const* window = message.window();
    if (!window) {
        writer.write_string(variant_name(message.kind()));
        return;
    }
    writer.begin_object();
    writer.key(variant_name(message.kind()));
    write_json(writer, *window);
    writer.end_object();
}

void write_json(JsonWriter& writer, ClientMessage message) { writer.write_string(variant_name(message)); }

void write_json(JsonWriter& writer, CliArgs const& args)
{
    writer.begin_object();
    writer.key("monitor");
    if (args.monitor)
        write_json(writer, *args.monitor);
    else
        writer.write_null();
    writer.key("ar_device");
    if (args.ar_device)
        writer.write_string(*args.ar_device);
    else
        writer.write_null();
    writer.key("initial_rendering_monitors");
    writer.begin_array();
    for (auto const& window : args.initial_rendering_monitors)
        write_json(writer, window);
    writer.end_array();
    writer.end_object();
}

}
