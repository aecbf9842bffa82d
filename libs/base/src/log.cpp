#include <zo/log.hpp>
#include <zo/log_capture.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace zo::log {

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view text)
{
    auto const first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    auto const last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool is_target_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.';
}

class StdoutSink final : public Sink {
public:
    void write(const Record& record) override
    {
        auto line = format_line(record);
        line.push_back('\n');
        std::lock_guard lock(m_mutex);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }

private:
    std::mutex m_mutex;
};

struct State {
    std::shared_ptr<Sink> sink;
    Filter filter;
};

std::atomic<int>& max_level()
{
    static std::atomic<int> level { static_cast<int>(Filter::default_filter().max_level()) };
    return level;
}

// Installed states are kept until exit, so a reader on another thread may go on using the state it
// loaded while a new one is installed; readers then need nothing beyond one acquire load. States are
// installed a handful of times per run (start-up, and test captures).
struct States {
    std::mutex mutex;
    std::vector<std::unique_ptr<const State>> all;
    std::atomic<const State*> current { nullptr };

    States()
    {
        all.push_back(std::make_unique<const State>(State { std::make_shared<StdoutSink>(), Filter::default_filter() }));
        current.store(all.back().get(), std::memory_order_release);
    }
};

// Never destroyed: threads the hub does not join may still log while the program exits.
States& states()
{
    static States* instance = new States;
    return *instance;
}

const State& state() { return *states().current.load(std::memory_order_acquire); }

}

std::string_view level_text(Level level)
{
    switch (level) {
    case Level::Off:
        return "OFF";
    case Level::Error:
        return "ERROR";
    case Level::Warn:
        return "WARN";
    case Level::Info:
        return "INFO";
    case Level::Debug:
        return "DEBUG";
    case Level::Trace:
        return "TRACE";
    }
    return "OFF";
}

std::optional<Level> parse_level(std::string_view text)
{
    auto const name = lower(trim(text));
    for (auto level : { Level::Off, Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace }) {
        if (name == lower(level_text(level)))
            return level;
    }
    return std::nullopt;
}

Filter Filter::default_filter()
{
    Filter filter;
    filter.m_default = Level::Debug;
    filter.m_rules.emplace_back(std::string(usb_library_target), Level::Off);
    return filter;
}

Filter Filter::everything()
{
    Filter filter;
    filter.m_default = Level::Trace;
    return filter;
}

std::optional<Filter> Filter::parse(std::string_view text)
{
    Filter filter;
    filter.m_default = Level::Error;
    bool any = false;
    while (!text.empty()) {
        auto const comma = text.find(',');
        auto const item = trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view {} : text.substr(comma + 1);
        if (item.empty())
            continue;
        any = true;
        auto const equals = item.find('=');
        if (equals == std::string_view::npos) {
            // A bare word is a level for every target, or a target enabled at every level.
            if (auto level = parse_level(item)) {
                filter.m_default = *level;
                continue;
            }
            if (!std::all_of(item.begin(), item.end(), is_target_char))
                return std::nullopt;
            filter.m_rules.emplace_back(std::string(item), Level::Trace);
            continue;
        }
        auto const target = trim(item.substr(0, equals));
        auto const level = parse_level(item.substr(equals + 1));
        if (target.empty() || !level || !std::all_of(target.begin(), target.end(), is_target_char))
            return std::nullopt;
        filter.m_rules.emplace_back(std::string(target), *level);
    }
    if (!any)
        return std::nullopt;
    return filter;
}

Level Filter::level_for(std::string_view target) const
{
    Level level = m_default;
    size_t best = 0;
    for (auto const& [rule, rule_level] : m_rules) {
        bool const matches = target == rule || (target.size() > rule.size() + 1 && target.starts_with(rule) && target.substr(rule.size(), 2) == "::");
        if (matches && rule.size() >= best) {
            best = rule.size();
            level = rule_level;
        }
    }
    return level;
}

Level Filter::max_level() const
{
    Level level = m_default;
    for (auto const& rule : m_rules)
        level = std::max(level, rule.second);
    return level;
}

std::string format_line(const Record& record)
{
    std::string line;
    line.reserve(record.message.size() + 8);
    line.append(level_text(record.level));
    line.append(": ");
    line.append(record.message);
    return line;
}

void install(std::shared_ptr<Sink> sink, Filter filter)
{
    if (!sink)
        sink = std::make_shared<StdoutSink>();
    auto const level = filter.max_level();
    auto& all = states();
    {
        std::lock_guard lock(all.mutex);
        all.all.push_back(std::make_unique<const State>(State { std::move(sink), std::move(filter) }));
        all.current.store(all.all.back().get(), std::memory_order_release);
    }
    max_level().store(static_cast<int>(level), std::memory_order_relaxed);
}

std::shared_ptr<Sink> current_sink() { return state().sink; }

Filter current_filter() { return state().filter; }

bool enabled(Level level, std::string_view target) noexcept
{
    if (level == Level::Off || static_cast<int>(level) > max_level().load(std::memory_order_relaxed))
        return false;
    return static_cast<int>(level) <= static_cast<int>(state().filter.level_for(target));
}

void emit(Level level, std::string_view target, std::string_view message)
{
    auto const& current = state();
    if (static_cast<int>(level) > static_cast<int>(current.filter.level_for(target)))
        return;
    current.sink->write(Record { level, target, message });
}

class ScopedCapture::CaptureSink final : public Sink {
public:
    void write(const Record& record) override
    {
        std::lock_guard lock(m_mutex);
        m_records.push_back({ record.level, std::string(record.target), std::string(record.message) });
    }

    std::vector<CapturedRecord> records() const
    {
        std::lock_guard lock(m_mutex);
        return m_records;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<CapturedRecord> m_records;
};

ScopedCapture::ScopedCapture(Filter filter)
    : m_sink(std::make_shared<CaptureSink>())
    , m_previous_sink(current_sink())
    , m_previous_filter(current_filter())
{
    install(m_sink, std::move(filter));
}

ScopedCapture::~ScopedCapture() { install(m_previous_sink, m_previous_filter); }

std::vector<CapturedRecord> ScopedCapture::records() const { return m_sink->records(); }

std::vector<std::string> ScopedCapture::messages() const
{
    std::vector<std::string> out;
    for (auto& record : m_sink->records())
        out.push_back(record.message);
    return out;
}

std::vector<std::string> ScopedCapture::messages(Level level) const
{
    std::vector<std::string> out;
    for (auto& record : m_sink->records()) {
        if (record.level == level)
            out.push_back(record.message);
    }
    return out;
}

bool ScopedCapture::contains(Level level, std::string_view message) const
{
    auto const all = m_sink->records();
    return std::any_of(all.begin(), all.end(), [&](auto const& r) { return r.level == level && r.message == message; });
}

size_t ScopedCapture::count(std::string_view message) const
{
    auto const all = m_sink->records();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](auto const& r) { return r.message == message; }));
}

}
