#include <common_zox/cli_args.hpp>
#include <common_zox/client_message.hpp>
#include <common_zox/server_message.hpp>

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>

namespace common_zox {

namespace {

constexpr std::array<std::string_view, 6> server_message_names = {
    "Ping", "Pong", "Exit", "Activate", "Deactivate", "MoveMouseToVuVuzev",
};

constexpr std::array<std::string_view, 4> client_message_names = {
    "Ping", "Pong", "Connected", "Disconnected",
};

std::optional<ClientMessage> client_message_from_name(std::string_view name)
{
    for (std::size_t i = 0; i < client_message_names.size(); ++i) {
        if (client_message_names[i] == name)
            return static_cast<ClientMessage>(i);
    }
    return std::nullopt;
}

// Accepts exactly "Name" or {"Name":null}. Working on the parser's events rather than a parsed
// document matters: a document keeps only the last of two equal keys, and {"Ping":null,"Ping":null}
// must stay invalid.
class ClientMessageReader : public nlohmann::json_sax<nlohmann::json> {
public:
    std::optional<ClientMessage> result() const { return m_done ? m_message : std::nullopt; }

    bool null() override
    {
        if (m_state != State::ExpectNull)
            return false;
        m_state = State::ExpectObjectEnd;
        return true;
    }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t) override { return false; }
    bool number_unsigned(number_unsigned_t) override { return false; }
    bool number_float(number_float_t, string_t const&) override { return false; }
    bool binary(binary_t&) override { return false; }
    bool start_array(std::size_t) override { return false; }
    bool end_array() override { return false; }

    bool string(string_t& value) override
    {
        if (m_state != State::Start)
            return false;
        m_message = client_message_from_name(value);
        m_done = m_message.has_value();
        m_state = State::Finished;
        return m_done;
    }

    bool start_object(std::size_t) override
    {
        if (m_state != State::Start)
            return false;
        m_state = State::ExpectKey;
        return true;
    }

    bool key(string_t& value) override
    {
        if (m_state != State::ExpectKey)
            return false;
        m_message = client_message_from_name(value);
        m_state = State::ExpectNull;
        return m_message.has_value();
    }

    bool end_object() override
    {
        if (m_state != State::ExpectObjectEnd)
            return false;
        m_state = State::Finished;
        m_done = true;
        return true;
    }

    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const&) override
    {
        m_done = false;
        return false;
    }

private:
    enum class State { Start, ExpectKey, ExpectNull, ExpectObjectEnd, Finished };
    State m_state { State::Start };
    std::optional<ClientMessage> m_message;
    bool m_done { false };
};

}

std::string_view variant_name(ServerMessage::Kind kind) { return server_message_names[static_cast<std::size_t>(kind)]; }

std::optional<ServerMessage::Kind> server_message_kind_from_name(std::string_view name)
{
    for (std::size_t i = 0; i < server_message_names.size(); ++i) {
        if (server_message_names[i] == name)
            return static_cast<ServerMessage::Kind>(i);
    }
    return std::nullopt;
}

std::string debug_string(ServerMessage const& message)
{
    auto const name = variant_name(message.kind());
    if (auto const* window = message.window())
        return fmt::format("{}({})", name, debug_string(*window));
    return std::string(name);
}

std::string_view variant_name(ClientMessage message) { return client_message_names[static_cast<std::size_t>(message)]; }

std::optional<ClientMessage> read_client_message(std::string_view bytes)
{
    // The parser would skip a byte-order mark and stop at a NUL byte as if the input ended there;
    // on the socket both are just invalid bytes.
    if (bytes.starts_with("\xEF\xBB\xBF") || bytes.find('\0') != std::string_view::npos)
        return std::nullopt;
    ClientMessageReader reader;
    bool const parsed = nlohmann::json::sax_parse(bytes, &reader, nlohmann::json::input_format_t::json, true);
    if (!parsed)
        return std::nullopt;
    return reader.result();
}

std::string debug_string(CliArgs const& args)
{
    std::string text = "CliArgs { monitor: ";
    text += args.monitor ? fmt::format("Some({})", debug_string(*args.monitor)) : "None";
    text += ", ar_device: ";
    text += args.ar_device ? fmt::format("Some({})", debug_quoted(*args.ar_device)) : "None";
    text += ", initial_rendering_monitors: [";
    for (std::size_t i = 0; i < args.initial_rendering_monitors.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += debug_string(args.initial_rendering_monitors[i]);
    }
    text += "] }";
    return text;
}

}
