#pragma once

// For tests: collects every record that passes the filter while it is installed, and puts the
// previous sink and filter back when it goes away.

#include <zo/log.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace zo::log {

struct CapturedRecord {
    Level level;
    std::string target;
    std::string message;
};

class ScopedCapture {
public:
    explicit ScopedCapture(Filter filter = Filter::everything());
    ~ScopedCapture();
    ScopedCapture(const ScopedCapture&) = delete;
    ScopedCapture& operator=(const ScopedCapture&) = delete;

    std::vector<CapturedRecord> records() const;
    // Messages in arrival order, optionally only those at one level.
    std::vector<std::string> messages() const;
    std::vector<std::string> messages(Level) const;
    bool contains(Level, std::string_view message) const;
    size_t count(std::string_view message) const;

private:
    class CaptureSink;
    std::shared_ptr<CaptureSink> m_sink;
    std::shared_ptr<Sink> m_previous_sink;
    Filter m_previous_filter;
};

}
