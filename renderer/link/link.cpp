#include <link/link.hpp>

#include <common_zox/json.hpp>
#include <common_zox/json_stream.hpp>

#include <fmt/format.h>

namespace zo::renderer {

zo::Result<common_zox::CliArgs> read_launch_record(std::span<char const* const> arguments)
{
    if (arguments.size() != 3 || std::string_view(arguments[0]) != "--" || std::string_view(arguments[1]) != "--json")
        return zo::make_error(fmt::format("expected the arguments -- --json <launch record>, got {} argument{}", arguments.size(),
            arguments.size() == 1 ? "" : "s"));
    auto record = common_zox::cli_args_from_json(arguments[2]);
    if (!record)
        return zo::make_error(fmt::format("the launch record does not read: {}", record.error().message));
    if (!record->monitor)
        return zo::make_error("the launch record names no monitor for the glasses");
    return record;
}

namespace {

// Bytes of the text shown in a fault line, so that a huge bad message does not flood the log.
constexpr std::size_t shown_bytes = 200;

std::string shown(std::string_view text)
{
    if (text.size() <= shown_bytes)
        return std::string(text);
    return fmt::format("{}... ({} bytes)", text.substr(0, shown_bytes), text.size());
}

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool can_start_value(char c) { return c == '{' || c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n'; }

}

LinkInput LinkReader::feed(std::string_view bytes)
{
    LinkInput input;
    m_carry.append(bytes);
    std::size_t offset = 0;
    for (;;) {
        // The splitter keeps no position of its own, so a fresh one reads from `offset`; a value it
        // gives starts at the first byte after the whitespace there.
        common_zox::JsonValueSplitter splitter;
        splitter.feed(std::string_view(m_carry).substr(offset));
        while (auto value = splitter.next()) {
            offset = m_carry.find(*value, offset) + value->size();
            auto message = common_zox::server_message_from_json(*value);
            if (message)
                input.messages.push_back(std::move(*message));
            else
                input.faults.push_back(fmt::format("skipped a message that does not read ({}): {}", message.error().message, shown(*value)));
        }
        if (!splitter.failed())
            break;
        // Bytes that cannot be JSON are dropped up to the next byte that can start a value.
        while (offset < m_carry.size() && is_whitespace(m_carry[offset]))
            ++offset;
        std::size_t const bad = offset;
        ++offset;
        while (offset < m_carry.size() && !can_start_value(m_carry[offset]))
            ++offset;
        input.faults.push_back(fmt::format("skipped bytes of the hub's stream that are not JSON: {}", shown(std::string_view(m_carry).substr(bad, offset - bad))));
    }
    m_carry.erase(0, offset);
    return input;
}

}
