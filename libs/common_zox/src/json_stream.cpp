#include <common_zox/json_stream.hpp>

namespace common_zox {

namespace {

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_number_char(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

enum class Scan { Complete, Incomplete, Invalid };

// Finds the end of the value that starts at `start`; on Complete, `end` is one past its last byte.
// Brackets inside strings do not count, and a backslash escapes the next byte of a string.
Scan scan_value(std::string_view buffer, std::size_t start, std::size_t& end)
{
    char const first = buffer[start];
    if (first == '{' || first == '[' || first == '"') {
        int depth = 0;
        bool in_string = false;
        bool escaped = false;
        for (std::size_t i = start; i < buffer.size(); ++i) {
            char const c = buffer[i];
            if (in_string) {
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    in_string = false;
            } else if (c == '"') {
                in_string = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                --depth;
            }
            if (!in_string && depth == 0) {
                end = i + 1;
                return Scan::Complete;
            }
        }
        return Scan::Incomplete;
    }
    for (std::string_view literal : { "true", "false", "null" }) {
        if (first != literal[0])
            continue;
        auto const available = buffer.substr(start, literal.size());
        if (available != literal.substr(0, available.size()))
            return Scan::Invalid;
        if (available.size() < literal.size())
            return Scan::Incomplete;
        end = start + literal.size();
        return Scan::Complete;
    }
    if (first == '-' || (first >= '0' && first <= '9')) {
        for (std::size_t i = start; i < buffer.size(); ++i) {
            if (!is_number_char(buffer[i])) {
                end = i;
                return Scan::Complete;
            }
        }
        return Scan::Incomplete;
    }
    return Scan::Invalid;
}

}

void JsonValueSplitter::feed(std::string_view bytes)
{
    if (!m_failed)
        m_buffer.append(bytes);
}

std::optional<std::string> JsonValueSplitter::next()
{
    if (m_failed)
        return std::nullopt;
    while (m_start < m_buffer.size() && is_whitespace(m_buffer[m_start]))
        ++m_start;
    if (m_start == m_buffer.size()) {
        m_buffer.clear();
        m_start = 0;
        return std::nullopt;
    }
    std::size_t end = 0;
    switch (scan_value(m_buffer, m_start, end)) {
    case Scan::Incomplete:
        return std::nullopt;
    case Scan::Invalid:
        m_failed = true;
        m_buffer.clear();
        m_start = 0;
        return std::nullopt;
    case Scan::Complete:
        break;
    }
    std::string value = m_buffer.substr(m_start, end - m_start);
    m_start = end;
    if (m_start == m_buffer.size() || m_start > 4096) {
        m_buffer.erase(0, m_start);
        m_start = 0;
    }
    return value;
}

}
