#include <zo/log.hpp>
#include <zo/log_capture.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace zo::log;

TEST(LogFilter, default_filter_enables_debug_everywhere_but_the_usb_library)
{
    auto const filter = Filter::default_filter();
    EXPECT_EQ(filter.level_for("zelo_orbyx::services::glasses_service"), Level::Debug);
    EXPECT_EQ(filter.level_for("usb"), Level::Off);
    EXPECT_EQ(filter.level_for("usb::hotplug"), Level::Off);
    // A rule covers module paths below it, not targets that merely share a prefix.
    EXPECT_EQ(filter.level_for("usbmux"), Level::Debug);
}

TEST(LogFilter, parse_table)
{
    struct {
        std::string_view text;
        bool valid;
        std::string_view target;
        Level expected;
    } const cases[] = {
        { "info", true, "zelo_orbyx::pages::home", Level::Info },
        { "TRACE", true, "anything", Level::Trace },
        { "warn,zelo_orbyx::pages=trace", true, "zelo_orbyx::pages::home::home", Level::Trace },
        { "warn,zelo_orbyx::pages=trace", true, "zelo_orbyx::services", Level::Warn },
        { "zelo_orbyx=debug,zelo_orbyx::services=off", true, "zelo_orbyx::services::auth_service", Level::Off },
        { "zelo_orbyx=debug,zelo_orbyx::services=off", true, "zelo_orbyx::pages", Level::Debug },
        { " info , usb = off ", true, "usb", Level::Off },
        { "zelo_orbyx", true, "zelo_orbyx::main", Level::Trace },
        { "", false, "", Level::Off },
        { ",,", false, "", Level::Off },
        { "info,usb=loud", false, "", Level::Off },
        { "=info", false, "", Level::Off },
        { "bad target=info", false, "", Level::Off },
    };
    for (auto const& c : cases) {
        auto const filter = Filter::parse(c.text);
        ASSERT_EQ(filter.has_value(), c.valid) << c.text;
        if (filter) {
            EXPECT_EQ(filter->level_for(c.target), c.expected) << c.text << " / " << c.target;
        }
    }
}

TEST(LogFacade, line_is_level_colon_message)
{
    EXPECT_EQ(format_line({ Level::Error, "t", "Failed to list initial USB devices: x" }), "ERROR: Failed to list initial USB devices: x");
    EXPECT_EQ(format_line({ Level::Info, "t", "Setting up tray" }), "INFO: Setting up tray");
    EXPECT_EQ(format_line({ Level::Warn, "t", "w" }), "WARN: w");
    EXPECT_EQ(format_line({ Level::Debug, "t", "d" }), "DEBUG: d");
    EXPECT_EQ(format_line({ Level::Trace, "t", "t" }), "TRACE: t");
}

TEST(LogFacade, filtered_records_are_not_formatted_or_delivered)
{
    ScopedCapture capture(Filter::default_filter());
    int formatted = 0;
    auto const costly = [&] { ++formatted; return 1; };
    if (enabled(Level::Trace, "zelo_orbyx::x"))
        info("zelo_orbyx::x", "{}", costly());
    trace("zelo_orbyx::x", "trace");
    info("usb", "from the usb library");
    info("zelo_orbyx::x", "kept {}", 7);
    EXPECT_EQ(formatted, 0);
    EXPECT_EQ(capture.messages(), std::vector<std::string> { "kept 7" });
}

TEST(LogFacade, capture_restores_the_previous_filter)
{
    auto const before = current_filter().level_for("zelo_orbyx");
    {
        ScopedCapture capture(*Filter::parse("off"));
        EXPECT_FALSE(enabled(Level::Error, "zelo_orbyx"));
    }
    EXPECT_EQ(current_filter().level_for("zelo_orbyx"), before);
}

TEST(LogFacade, records_from_many_threads_all_arrive_whole)
{
    ScopedCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                info("zelo_orbyx::test", "thread {} line {}", t, i);
        });
    }
    for (auto& thread : threads)
        thread.join();
    auto const messages = capture.messages();
    ASSERT_EQ(messages.size(), 800u);
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(capture.count(fmt::format("thread {} line 199", t)), 1u);
}

// A thread that logs while captures come and go must neither race with the swap nor touch a freed sink.
TEST(LogFacade, installing_a_sink_while_another_thread_logs_is_safe)
{
    std::atomic<bool> stop { false };
    std::thread writer([&] {
        while (!stop.load())
            info("zelo_orbyx::test", "background line");
    });
    size_t seen = 0;
    for (int i = 0; i < 50; ++i) {
        ScopedCapture capture;
        while (capture.count("background line") == 0)
            std::this_thread::yield();
        seen += capture.count("background line");
    }
    stop = true;
    writer.join();
    EXPECT_GE(seen, 50u);
}
