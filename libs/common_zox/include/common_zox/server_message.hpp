#pragma once

// Messages from the hub to the renderer: plain values, usable from any thread.

#include <common_zox/rendering_window.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common_zox {

class ServerMessage {
public:
    enum class Kind : uint8_t {
        Ping,
        Pong,
        Exit,
        Activate,
        Deactivate,
        MoveMouseToVuVuzev,
    };

    static ServerMessage Ping() { return ServerMessage(Kind::Ping); }
    static ServerMessage Pong() { return ServerMessage(Kind::Pong); }
    static ServerMessage Exit() { return ServerMessage(Kind::Exit); }
    static ServerMessage Activate(RenderingWindow window) { return ServerMessage(Kind::Activate, std::move(window)); }
    static ServerMessage Deactivate(RenderingWindow window) { return ServerMessage(Kind::Deactivate, std::move(window)); }
    static ServerMessage MoveMouseToVuVuzev() { return ServerMessage(Kind::MoveMouseToVuVuzev); }

    Kind kind() const { return m_kind; }
    // The record of Activate and Deactivate; nullptr for the other kinds.
    RenderingWindow const* window() const { return m_window ? &*m_window : nullptr; }

    friend bool operator==(ServerMessage const&, ServerMessage const&) = default;

private:
    explicit ServerMessage(Kind kind, std::optional<RenderingWindow> window = std::nullopt)
        : m_kind(kind)
        , m_window(std::move(window))
    {
    }

    Kind m_kind;
    std::optional<RenderingWindow> m_window;
};

// "Ping", "Activate", ...
std::string_view variant_name(ServerMessage::Kind);
std::optional<ServerMessage::Kind> server_message_kind_from_name(std::string_view);

// MoveMouseToVuVuzev, Activate(RenderingWindow { ... })
std::string debug_string(ServerMessage const&);

}

template<>
struct fmt::formatter<common_zox::ServerMessage> : common_zox::DebugFormatter<common_zox::ServerMessage> { };
