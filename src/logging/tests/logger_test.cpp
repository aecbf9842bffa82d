#include <logging/daily_file_sink.hpp>
#include <logging/logger.hpp>

#include <zo/log_capture.hpp>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

using namespace zelo_orbyx::logging;
namespace fs = std::filesystem;
using zo::log::Level;

namespace {

std::chrono::system_clock::time_point local(int year, int month, int day, int hour, int minute, int second)
{
    std::tm parts {};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    parts.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

std::vector<std::string> lines_of(std::string const& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

std::string read(fs::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

constexpr std::string_view target = "zelo_orbyx::tests";
constexpr char const* base = "zelo_orbyx";

// Each test gets its own log folder, a clock it moves by hand, and the facade put back afterwards.
class LoggerTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "zo_logger_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        m_log = m_root / "zelo_orbyx" / "log";
        m_previous_sink = zo::log::current_sink();
        m_previous_filter = zo::log::current_filter();
    }
    void TearDown() override
    {
        stop();
        fs::remove_all(m_root);
    }

    void start(zo::log::Filter filter = zo::log::Filter::default_filter())
    {
        m_console = std::make_shared<std::ostringstream>();
        LoggerOptions options;
        options.directory = m_log;
        options.base_name = base;
        options.filter = std::move(filter);
        options.clock = [this] { return m_now; };
        options.console = std::make_shared<spdlog::sinks::ostream_sink_mt>(*m_console);
        auto const started = start_logger(std::move(options));
        ASSERT_TRUE(started.ok()) << started.error().message;
    }
    // Drops the logger as the end of a run would, closing its file.
    void stop() { zo::log::install(m_previous_sink, m_previous_filter); }

    std::vector<std::string> names() const
    {
        std::vector<std::string> names;
        for (auto const& entry : fs::directory_iterator(m_log))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string rotated_file() const
    {
        for (auto const& name : names()) {
            if (DailyFileSink::is_rotated_name(base, name))
                return name;
        }
        return {};
    }
    fs::path current() const { return m_log / "zelo_orbyx_rCURRENT.log"; }
    std::string console() const { return m_console->str(); }

    fs::path m_root;
    fs::path m_log;
    std::chrono::system_clock::time_point m_now { local(2026, 1, 31, 9, 5, 0) };

private:
    std::shared_ptr<std::ostringstream> m_console;
    std::shared_ptr<zo::log::Sink> m_previous_sink;
    zo::log::Filter m_previous_filter;
};

}

TEST_F(LoggerTest, default_filter_sends_debug_to_file_and_stdout_and_drops_usb_and_trace)
{
    start();
    zo::log::error(target, "Failed to list initial USB devices: {}", "x");
    zo::log::debug(target, "a debug line");
    zo::log::trace(target, "a trace line");
    zo::log::info(zo::log::usb_library_target, "from the usb library");
    zo::log::info("usb::hotplug", "from below the usb library");

    std::vector<std::string> const expected { "ERROR: Failed to list initial USB devices: x", "DEBUG: a debug line" };
    EXPECT_EQ(lines_of(read(current())), expected);
    EXPECT_EQ(lines_of(console()), expected);
}

TEST_F(LoggerTest, trace_records_reach_the_file_but_not_stdout)
{
    start(zo::log::Filter::everything());
    zo::log::trace(target, "fine detail");
    zo::log::debug(target, "coarse detail");
    EXPECT_EQ(lines_of(read(current())), (std::vector<std::string> { "TRACE: fine detail", "DEBUG: coarse detail" }));
    EXPECT_EQ(console(), "DEBUG: coarse detail\n");
}

TEST_F(LoggerTest, run_crossing_midnight_rotates_at_the_first_line_after_it)
{
    m_now = local(2026, 1, 31, 23, 59, 50);
    start();
    zo::log::info(target, "before");
    m_now = local(2026, 1, 31, 23, 59, 59);
    zo::log::info(target, "still before");
    EXPECT_EQ(names(), std::vector<std::string> { "zelo_orbyx_rCURRENT.log" });

    m_now = local(2026, 2, 1, 0, 0, 5);
    zo::log::info(target, "after");
    EXPECT_EQ(names(), (std::vector<std::string> { "zelo_orbyx_r2026-01-31_23-59-50.log", "zelo_orbyx_rCURRENT.log" }));
    EXPECT_EQ(read(m_log / "zelo_orbyx_r2026-01-31_23-59-50.log"), "INFO: before\nINFO: still before\n");
    EXPECT_EQ(read(current()), "INFO: after\n");

    // The next rotation keeps only the newest rotated file.
    m_now = local(2026, 2, 2, 8, 0, 0);
    zo::log::info(target, "a day later");
    EXPECT_EQ(names(), (std::vector<std::string> { "zelo_orbyx_r2026-02-01_00-00-05.log", "zelo_orbyx_rCURRENT.log" }));
    EXPECT_EQ(read(m_log / "zelo_orbyx_r2026-02-01_00-00-05.log"), "INFO: after\n");
}

TEST_F(LoggerTest, taken_rotated_name_gets_the_next_restart_suffix)
{
    fs::create_directories(m_log);
    std::ofstream(m_log / "zelo_orbyx_r2026-01-31_23-59-50.log") << "older\n";
    std::ofstream(m_log / "zelo_orbyx_r2026-01-31_23-59-50.restart-0001.log") << "old\n";
    m_now = local(2026, 1, 31, 23, 59, 50);
    start();
    zo::log::info(target, "before");
    m_now = local(2026, 2, 1, 0, 0, 1);
    zo::log::info(target, "after");

    EXPECT_EQ(names(), (std::vector<std::string> { "zelo_orbyx_r2026-01-31_23-59-50.restart-0002.log", "zelo_orbyx_rCURRENT.log" }));
    EXPECT_EQ(read(m_log / "zelo_orbyx_r2026-01-31_23-59-50.restart-0002.log"), "INFO: before\n");
}

TEST_F(LoggerTest, three_starts_leave_one_current_and_one_rotated_file)
{
    // Files that only look alike must survive the clean-up.
    fs::create_directories(m_log);
    std::string const strangers[] = { "notes.txt", "other_r2026-01-01_00-00-00.log", "zelo_orbyx_r2026-01-01.log", "zelo_orbyx_rCURRENT.log.bak" };
    for (auto const& name : strangers)
        std::ofstream(m_log / name) << "keep\n";

    for (int run = 1; run <= 3; ++run) {
        start();
        zo::log::info(target, "run {}", run);
        stop();
        auto const rotated = rotated_file();
        EXPECT_EQ(names().size(), std::size(strangers) + (run == 1 ? 1 : 2)) << "after run " << run;
        EXPECT_EQ(read(current()), fmt::format("INFO: run {}\n", run));
        if (run > 1) {
            EXPECT_EQ(read(m_log / rotated), fmt::format("INFO: run {}\n", run - 1));
        }
    }
    for (auto const& name : strangers)
        EXPECT_EQ(read(m_log / name), "keep\n") << name;
}

TEST(DailyFileSinkNames, rotated_names_are_recognised_exactly)
{
    struct {
        std::string_view name;
        bool rotated;
    } const cases[] = {
        { "zelo_orbyx_r2026-01-31_09-05-00.log", true },
        { "zelo_orbyx_r2026-01-31_09-05-00.restart-0001.log", true },
        { "zelo_orbyx_r2026-01-31_09-05-00.restart-12345.log", true },
        { "zelo_orbyx_rCURRENT.log", false },
        { "zelo_orbyx_r2026-01-31_09-05-00.restart-.log", false },
        { "zelo_orbyx_r2026-01-31_09-05-00.txt", false },
        { "zelo_orbyx_r2026-01-31 09-05-00.log", false },
        { "zelo_orbyx_extra_r2026-01-31_09-05-00.log", false },
        { "zelo_r2026-01-31_09-05-00.log", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(DailyFileSink::is_rotated_name("zelo_orbyx", c.name), c.rotated) << c.name;
    EXPECT_EQ(DailyFileSink::rotated_name("zelo_orbyx", local(2026, 1, 31, 9, 5, 0)), "zelo_orbyx_r2026-01-31_09-05-00.log");
}

TEST_F(LoggerTest, lines_from_many_threads_arrive_whole)
{
    start();
    constexpr int threads = 4;
    constexpr int per_thread = 500;
    std::vector<std::string> expected;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < per_thread; ++i)
            expected.push_back(fmt::format("INFO: thread {} line {} {}", t, i, std::string(static_cast<size_t>(i % 300), 'x')));
        workers.emplace_back([t] {
            for (int i = 0; i < per_thread; ++i)
                zo::log::info(target, "thread {} line {} {}", t, i, std::string(static_cast<size_t>(i % 300), 'x'));
        });
    }
    for (auto& worker : workers)
        worker.join();
    std::sort(expected.begin(), expected.end());

    for (auto const& text : { read(current()), console() }) {
        auto lines = lines_of(text);
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines, expected);
    }
}

TEST(LogFilterVariable, environment_value_replaces_the_default_only_when_it_parses)
{
    struct {
        char const* value;
        Level hub;
        Level usb;
    } const cases[] = {
        { nullptr, Level::Debug, Level::Off },
        { "trace", Level::Trace, Level::Trace },
        { "info,usb=warn", Level::Info, Level::Warn },
        { "", Level::Debug, Level::Off },
        { "info,usb=loud", Level::Debug, Level::Off },
    };
    for (auto const& c : cases) {
        auto const filter = log_filter_from(c.value);
        auto const label = c.value ? c.value : "<unset>";
        EXPECT_EQ(filter.level_for("zelo_orbyx::pages::home"), c.hub) << label;
        EXPECT_EQ(filter.level_for("usb"), c.usb) << label;
    }
}

TEST(LogFilterVariable, a_filter_without_a_level_or_a_target_of_the_hub_is_warned_about_once)
{
    struct {
        char const* text;
        char const* warning;
    } const cases[] = {
        { "verbose",
            "ZELO_ORBYX_LOG=\"verbose\" names no level and no target of the hub: it is read as the target \"verbose\" at every level, and "
            "everything else is logged at error level only" },
        { "loud, chatty", "ZELO_ORBYX_LOG=\"loud, chatty\" names no level and no target of the hub: it is read as the targets \"loud\", "
                           "\"chatty\" at every level, and everything else is logged at error level only" },
        // What the user meant is there: a level, a level for a target, or a target of the hub.
        { "info", nullptr },
        { "verbose,warn", nullptr },
        { "foo=trace", nullptr },
        { "zelo_orbyx::pages", nullptr },
        { "input_handler", nullptr },
        // Not a target of the hub, only a name that starts like one.
        { "zelo_orbyxx", "ZELO_ORBYX_LOG=\"zelo_orbyxx\" names no level and no target of the hub: it is read as the target "
                          "\"zelo_orbyxx\" at every level, and everything else is logged at error level only" },
        // Unparsable: the default is used, with nothing to warn about here.
        { "info,usb=loud", nullptr },
    };
    for (auto const& c : cases) {
        auto const warning = log_filter_warning(c.text);
        if (c.warning)
            EXPECT_EQ(warning, std::optional<std::string>(c.warning)) << c.text;
        else
            EXPECT_FALSE(warning) << c.text << ": " << *warning;
    }
}

namespace {

// init_logger reads the environment; these tests set it and put it back.
class InitLoggerTest : public LoggerTest {
protected:
    void SetUp() override
    {
        LoggerTest::SetUp();
        for (auto& saved : m_saved) {
            char const* value = std::getenv(saved.name);
            saved.value = value ? std::optional<std::string>(value) : std::nullopt;
            ::unsetenv(saved.name);
        }
    }
    void TearDown() override
    {
        for (auto& saved : m_saved) {
            if (saved.value)
                ::setenv(saved.name, saved.value->c_str(), 1);
            else
                ::unsetenv(saved.name);
        }
        LoggerTest::TearDown();
    }

private:
    struct Saved {
        char const* name;
        std::optional<std::string> value;
    };
    Saved m_saved[3] { { "XDG_DATA_HOME", {} }, { "HOME", {} }, { log_filter_variable, {} } };
};

}

TEST_F(InitLoggerTest, announces_the_folder_and_names_the_file_after_the_executable)
{
    ::setenv("XDG_DATA_HOME", m_root.c_str(), 1);
    testing::internal::CaptureStdout();
    init_logger();
    zo::log::info(target, "hello");
    auto const out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, "INFO: Logs will be saved to: " + m_log.string() + "\nINFO: hello\n");
    EXPECT_EQ(read(m_log / "zo_logging_tests_rCURRENT.log"), "INFO: hello\n");
}

TEST_F(InitLoggerTest, unusable_folder_is_reported_and_leaves_the_facade_as_it_was)
{
    std::ofstream(m_root / "zelo_orbyx") << "a file where the folder should be";
    ::setenv("XDG_DATA_HOME", m_root.c_str(), 1);
    zo::log::ScopedCapture capture;
    testing::internal::CaptureStdout();
    init_logger();
    auto const out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, "INFO: Logs will be saved to: " + m_log.string() + "\n");
    auto const errors = capture.messages(Level::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("Failed to start logger: ")) << errors[0];
    EXPECT_NE(errors[0].find("zelo_orbyx"), std::string::npos) << errors[0];
}

TEST_F(InitLoggerTest, without_a_home_there_is_no_log_and_no_message)
{
    auto const sink_before = zo::log::current_sink();
    testing::internal::CaptureStdout();
    init_logger();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(zo::log::current_sink(), sink_before);
}
