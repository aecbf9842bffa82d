#pragma once

// The JSON forms shared with the renderer. Writing is done by hand so that the text is the same byte
// for byte on every build: compact, keys in declaration order, enumerations by variant name, floats
// in their shortest round-trip text, NaN and infinities as null. Every function here may be called
// from any thread.

#include <common_zox/cli_args.hpp>
#include <common_zox/client_message.hpp>
#include <common_zox/fps.hpp>
#include <common_zox/rendering_window.hpp>
#include <common_zox/resolution.hpp>
#include <common_zox/server_message.hpp>

#include <zo/result.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace common_zox {

// The shortest decimal text that reads back to the same value, shaped like JavaScript's number
// text: a plain decimal when the decimal exponent lies from -6 to 20, otherwise an exponent without
// "+" or leading zeros (1e21, 1.5e-7). Integral values keep ".0" (2.0, -0.0). NaN and infinities
// give "null".
std::string json_number(float);
std::string json_number(double);

// Appends compact JSON. Commas between members and elements are inserted by the writer.
class JsonWriter {
public:
    // Room for a display record or a message in one allocation: they are written on every card
    // change and every pointer hand-off.
    JsonWriter() { m_text.reserve(512); }

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view);

    // Texts are written as UTF-8; a byte sequence that is not valid UTF-8 becomes U+FFFD, so the
    // output is always valid JSON.
    void write_string(std::string_view);
    void write_bool(bool);
    void write_null();
    void write_u32(uint32_t);
    void write_i32(int32_t);
    void write_f32(float);
    void write_f64(double);

    std::string const& text() const { return m_text; }
    std::string take() && { return std::move(m_text); }

private:
    void before_value();

    std::string m_text;
    // One entry per open container: whether a member has been written into it.
    std::vector<bool> m_has_member;
    bool m_after_key { false };
};

void write_json(JsonWriter&, Resolution);
void write_json(JsonWriter&, Fps);
void write_json(JsonWriter&, RenderingWindowProperties const&);
void write_json(JsonWriter&, RenderingWindow const&);
void write_json(JsonWriter&, ServerMessage const&);
void write_json(JsonWriter&, ClientMessage);
void write_json(JsonWriter&, CliArgs const&);

template<typename T>
std::string to_json(T const& value)
{
    JsonWriter writer;
    write_json(writer, value);
    return std::move(writer).take();
}

// Readers for the renderer's side and for tests. Unknown keys are ignored; every known key of a
// record is required, except that an absent optional reads as none. A null float reads as NaN, the
// way the writer puts it.
zo::Result<RenderingWindow> rendering_window_from_json(std::string_view text);
zo::Result<ServerMessage> server_message_from_json(std::string_view text);
zo::Result<CliArgs> cli_args_from_json(std::string_view text);

}
