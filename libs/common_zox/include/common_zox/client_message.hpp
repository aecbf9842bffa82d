#pragma once

// Messages from the renderer to the hub. Every function here may be called from any thread.

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common_zox {

enum class ClientMessage : uint8_t {
    Ping,
    Pong,
    Connected,
    Disconnected,
};

std::string_view variant_name(ClientMessage);

// Reads the bytes of one socket read as exactly one message: one JSON value with optional
// whitespace (space, tab, line feed, carriage return) around it, either a string holding a variant
// name or an object whose single key is a variant name and whose value is null. Anything else is
// nothing: an empty read, a second value, another key or value, a wrong case, invalid UTF-8.
std::optional<ClientMessage> read_client_message(std::string_view bytes);

}

template<>
struct fmt::formatter<common_zox::ClientMessage> : fmt::formatter<std::string_view> {
    auto format(common_zox::ClientMessage value, format_context& context) const
    {
        return fmt::formatter<std::string_view>::format(common_zox::variant_name(value), context);
    }
};
