#pragma once

// Splits a byte stream of JSON values written back to back, with nothing or only whitespace between
// them, into the text of each value. The hub writes its messages to the renderer this way. One
// splitter belongs to one reader; it has no locking of its own.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace common_zox {

class JsonValueSplitter {
public:
    // Appends bytes as they arrive; a value may be split across any number of calls.
    void feed(std::string_view bytes);

    // The next complete value, without surrounding whitespace, or nothing until more bytes arrive.
    // Objects, arrays, strings, true, false and null are complete at their last byte; a top-level
    // number is complete once a byte follows it.
    std::optional<std::string> next();

    // True once the stream holds a byte that cannot start a value (a stray "}" or ","); the
    // splitter yields nothing more.
    bool failed() const { return m_failed; }

    // Bytes received but not yet returned as a value.
    std::size_t pending() const { return m_buffer.size() - m_start; }

private:
    std::string m_buffer;
    std::size_t m_start { 0 };
    bool m_failed { false };
};

}
