#include <common_zox/json.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>

namespace common_zox {

namespace {

using nlohmann::json;

// Thrown inside this file only and turned into an error at each entry point.
struct ReadError {
    std::string message;
};

[[noreturn]] void fail(std::string message) { throw ReadError { std::move(message) }; }

json parse_document(std::string_view text)
{
    // The parser stops at a NUL byte as if the text ended there; reject it instead of reading a
    // prefix of the text.
    if (text.find('\0') != std::string_view::npos)
        fail("JSON text contains a NUL byte");
    try {
        return json::parse(text);
    } catch (json::exception const& error) {
        fail(error.what());
    }
}

json const& member(json const& object, char const* name)
{
    auto const it = object.find(name);
    if (it == object.end())
        fail(fmt::format("missing key \"{}\"", name));
    return *it;
}

void expect_object(json const& value, std::string_view what)
{
    if (!value.is_object())
        fail(fmt::format("{} is not a JSON object", what));
}

uint32_t read_u32(json const& object, char const* name)
{
    auto const& value = member(object, name);
    if (value.is_number_unsigned()) {
        auto const number = value.get<uint64_t>();
        if (number <= std::numeric_limits<uint32_t>::max())
            return static_cast<uint32_t>(number);
    }
    fail(fmt::format("\"{}\" is not an unsigned 32-bit integer", name));
}

int32_t read_i32(json const& object, char const* name)
{
    auto const& value = member(object, name);
    if (value.is_number_unsigned()) {
        auto const number = value.get<uint64_t>();
        if (number <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
            return static_cast<int32_t>(number);
    } else if (value.is_number_integer()) {
        auto const number = value.get<int64_t>();
        if (number >= std::numeric_limits<int32_t>::min() && number <= std::numeric_limits<int32_t>::max())
            return static_cast<int32_t>(number);
    }
    fail(fmt::format("\"{}\" is not a signed 32-bit integer", name));
}

double read_number(json const& value, char const* name)
{
    if (value.is_null())
        return std::numeric_limits<double>::quiet_NaN();
    if (!value.is_number())
        fail(fmt::format("\"{}\" is not a number", name));
    return value.get<double>();
}

double read_f64(json const& object, char const* name) { return read_number(member(object, name), name); }

float read_f32(json const& object, char const* name)
{
    auto const number = read_number(member(object, name), name);
    // Anything from here up rounds to infinity as a float; converting it would be undefined.
    constexpr double float_overflow = 0x1.ffffffp127;
    if (std::isfinite(number) && std::abs(number) >= float_overflow)
        fail(fmt::format("\"{}\" is out of range for a 32-bit float", name));
    return static_cast<float>(number);
}

bool read_bool(json const& object, char const* name)
{
    auto const& value = member(object, name);
    if (!value.is_boolean())
        fail(fmt::format("\"{}\" is not a boolean", name));
    return value.get<bool>();
}

std::string read_string(json const& value, char const* name)
{
    if (!value.is_string())
        fail(fmt::format("\"{}\" is not a string", name));
    return value.get<std::string>();
}

template<typename E>
E read_enum(json const& object, char const* name)
{
    auto const& value = member(object, name);
    if (value.is_string()) {
        if (auto const variant = from_variant_name<E>(value.get_ref<std::string const&>()))
            return *variant;
    }
    fail(fmt::format("\"{}\" is not a variant name", name));
}

RenderingWindowProperties properties_from(json const& value)
{
    expect_object(value, "properties");
    RenderingWindowProperties properties;
    properties.enabled = read_bool(value, "enabled");
    properties.is_virtual = read_bool(value, "is_virtual");
    properties.capture_resolution = read_enum<Resolution>(value, "capture_resolution");
    properties.capture_fps = read_enum<Fps>(value, "capture_fps");
    return properties;
}

RenderingWindow window_from(json const& value)
{
    expect_object(value, "RenderingWindow");
    RenderingWindow window;
    window.id = read_u32(value, "id");
    window.name = read_string(member(value, "name"), "name");
    window.monitor_handle_name = read_string(member(value, "monitor_handle_name"), "monitor_handle_name");
    window.friendly_name = read_string(member(value, "friendly_name"), "friendly_name");
    window.x = read_i32(value, "x");
    window.y = read_i32(value, "y");
    window.width = read_u32(value, "width");
    window.height = read_u32(value, "height");
    window.rotation = read_f32(value, "rotation");
    window.scale_factor = read_f64(value, "scale_factor");
    window.frequency = read_f32(value, "frequency");
    window.is_primary = read_bool(value, "is_primary");
    window.properties = properties_from(member(value, "properties"));
    return window;
}

ServerMessage message_from(json const& value)
{
    // A variant without data is its name; {"Name":null} is accepted as the same.
    std::string name;
    json const* payload = nullptr;
    if (value.is_string()) {
        name = value.get<std::string>();
    } else if (value.is_object() && value.size() == 1) {
        name = value.begin().key();
        payload = &value.begin().value();
    } else {
        fail("a ServerMessage is a variant name or an object with one key");
    }
    auto const kind = server_message_kind_from_name(name);
    if (!kind)
        fail(fmt::format("unknown ServerMessage variant \"{}\"", name));
    bool const has_window = *kind == ServerMessage::Kind::Activate || *kind == ServerMessage::Kind::Deactivate;
    if (has_window) {
        if (!payload)
            fail(fmt::format("{} needs a RenderingWindow", name));
        auto window = window_from(*payload);
        return *kind == ServerMessage::Kind::Activate ? ServerMessage::Activate(std::move(window))
                                                      : ServerMessage::Deactivate(std::move(window));
    }
    if (payload && !payload->is_null())
        fail(fmt::format("{} carries no data", name));
    switch (*kind) {
    case ServerMessage::Kind::Ping:
        return ServerMessage::Ping();
    case ServerMessage::Kind::Pong:
        return ServerMessage::Pong();
    case ServerMessage::Kind::Exit:
        return ServerMessage::Exit();
    default:
        return ServerMessage::MoveMouseToVuVuzev();
    }
}

CliArgs cli_args_from(json const& value)
{
    expect_object(value, "CliArgs");
    CliArgs args;
    if (auto const it = value.find("monitor"); it != value.end() && !it->is_null())
        args.monitor = window_from(*it);
    if (auto const it = value.find("ar_device"); it != value.end() && !it->is_null())
        args.ar_device = read_string(*it, "ar_device");
    auto const& monitors = member(value, "initial_rendering_monitors");
    if (!monitors.is_array())
        fail("\"initial_rendering_monitors\" is not an array");
    for (auto const& element : monitors)
        args.initial_rendering_monitors.push_back(window_from(element));
    return args;
}

template<typename Read>
auto read_document(std::string_view text, std::string_view what, Read read) -> zo::Result<decltype(read(json()))>
{
    try {
        return read(parse_document(text));
    } catch (ReadError const& error) {
        return zo::make_error(fmt::format("invalid {}: {}", what, error.message));
    } catch (json::exception const& error) {
        return zo::make_error(fmt::format("invalid {}: {}", what, error.what()));
    }
}

}

zo::Result<RenderingWindow> rendering_window_from_json(std::string_view text)
{
    return read_document(text, "RenderingWindow", [](json const& value) { return window_from(value); });
}

zo::Result<ServerMessage> server_message_from_json(std::string_view text)
{
    return read_document(text, "ServerMessage", [](json const& value) { return message_from(value); });
}

zo::Result<CliArgs> cli_args_from_json(std::string_view text)
{
    return read_document(text, "CliArgs", [](json const& value) { return cli_args_from(value); });
}

}
