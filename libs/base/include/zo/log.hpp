#pragma once

// The one logging facade of the hub. A record has a level, a target (the module path of the code
// that emits it, such as "zelo_orbyx::services::glasses_service") and a message. Targets only
// select which records pass; they never appear in a line.
//
// Every function here may be called from any thread. Until a sink is installed, records go to
// standard output as "LEVEL: message" under the default filter.

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zo::log {

enum class Level : int { Off = 0, Error, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE" ("OFF" for Off).
std::string_view level_text(Level);
// Accepts the level names in any case, and "off".
std::optional<Level> parse_level(std::string_view);

// A log filter: a default level, and levels for targets. A target rule applies to the target
// itself and every module path below it; the longest matching rule wins.
class Filter {
public:
    // Debug for every target, the USB enumeration library's target off.
    static Filter default_filter();
    static Filter everything();

    // "LEVEL" and "target=LEVEL" items separated by commas, e.g. "info,zelo_orbyx::pages=trace,usb=off".
    // Returns nothing when any item is unparsable.
    static std::optional<Filter> parse(std::string_view text);

    Level level_for(std::string_view target) const;
    Level max_level() const;

private:
    Level m_default { Level::Debug };
    std::vector<std::pair<std::string, Level>> m_rules;
};

// The target of the USB enumeration library's own records.
inline constexpr std::string_view usb_library_target = "usb";

struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
};

// The line of a record without its line end: the level's text, ": ", the message.
std::string format_line(const Record&);

class Sink {
public:
    virtual ~Sink() = default;
    // Called from any thread; a sink serialises its own writes.
    virtual void write(const Record&) = 0;
    virtual void flush() { }
};

// Installs the sink and the filter together. Pass nullptr to go back to standard output.
void install(std::shared_ptr<Sink>, Filter);
std::shared_ptr<Sink> current_sink();
Filter current_filter();

// A cheap test: a record of a disabled level costs one relaxed atomic load.
bool enabled(Level, std::string_view target) noexcept;
void emit(Level, std::string_view target, std::string_view message);

template<typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    if (enabled(level, target))
        emit(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template<typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    log(Level::Error, target, format, std::forward<Args>(args)...);
}
template<typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    log(Level::Warn, target, format, std::forward<Args>(args)...);
}
template<typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    log(Level::Info, target, format, std::forward<Args>(args)...);
}
template<typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    log(Level::Debug, target, format, std::forward<Args>(args)...);
}
template<typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    log(Level::Trace, target, format, std::forward<Args>(args)...);
}

}
