#pragma once

// The renderer's side of the hub's link: the launch record from the command line, and the hub's
// stream of messages cut into messages. One reader belongs to one thread.

#include <common_zox/cli_args.hpp>
#include <common_zox/server_message.hpp>

#include <zo/result.hpp>

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zo::renderer {

// Exit statuses: a launch record it cannot read; no link to the hub; a session or system without
// what the renderer needs (a Wayland session, no X server, the glasses' monitor missing, no EGL).
inline constexpr int status_usage = 64;
inline constexpr int status_no_link = 69;
inline constexpr int status_unavailable = 71;

// The record of "-- --json <CliArgs>" (the arguments after the program's name).
zo::Result<common_zox::CliArgs> read_launch_record(std::span<char const* const> arguments);

// What one stretch of the stream held: the messages in order, and one line for each thing that
// was not a message.
struct LinkInput {
    std::vector<common_zox::ServerMessage> messages;
    std::vector<std::string> faults;
};

class LinkReader {
public:
    // A value that is not a message is skipped; bytes that cannot start a value are dropped up to
    // the next value, so one bad write of the hub costs that write and not the link.
    LinkInput feed(std::string_view bytes);

private:
    // Bytes not yet given out as a message: the start of one still arriving.
    std::string m_carry;
};

}
