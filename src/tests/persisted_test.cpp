#include "hooks/use_persisted.hpp"

#include <common_zox/rendering_window.hpp>
#include <runtime/background.hpp>
#include <runtime/serial_queue.hpp>
#include <runtime/testing.hpp>
#include <ui/testing.hpp>
#include <zo/log_capture.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <thread>

using namespace zelo_orbyx::hooks;
using namespace zo::ui;
using zo::ui::testing::TestRenderer;
using common_zox::RenderingWindow;
using zo::runtime::testing::run_until_settled;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

template<typename T>
struct BoundProps {
    SettingsEntries entries;
    std::string key;
    T fallback;
    // Where the component hands its entry to the test.
    std::shared_ptr<std::vector<Signal<T>>> bound;

    friend bool operator==(const BoundProps&, const BoundProps&) = default;
};

template<typename T>
Element Bound(const BoundProps<T>& props)
{
    auto value = use_persisted<T>(props.entries, props.key, props.fallback);
    auto& reported = use_hook([&] {
        props.bound->push_back(value);
        return true;
    });
    (void)reported;
    return h("p");
}

template<typename T>
struct Shown {
    std::shared_ptr<std::vector<Signal<T>>> entries = std::make_shared<std::vector<Signal<T>>>();
    TestRenderer ui;

    Shown(SettingsEntries settings, std::string key, T fallback, int count = 1)
        : ui(make_root(std::move(settings), std::move(key), std::move(fallback), count))
    {
    }
    Element make_root(SettingsEntries settings, std::string key, T fallback, int count)
    {
        std::vector<Element> bound;
        for (int i = 0; i < count; ++i)
            bound.push_back(component(Bound<T>, { settings, key, fallback, entries }));
        return fragment(std::move(bound));
    }
    Signal<T> entry(size_t index = 0) const { return entries->at(index); }
};

// The entries write on a background runtime of one worker, which some cases hold to see what the
// UI thread does meanwhile.
class PersistedSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_directory = fs::temp_directory_path() / ("zo_persisted_" + std::to_string(std::random_device {}()));
        fs::remove_all(m_directory);
    }
    void TearDown() override
    {
        EXPECT_TRUE(m_saves->wait_idle(30s));
        fs::remove_all(m_directory);
    }

    SettingsEntries entries() const { return SettingsEntries(zo::storage::SettingsStore(m_directory), m_saves); }

    // Runs the UI until its entries rest and every save they queued is written.
    template<typename T>
    void settle(Shown<T>& shown) const
    {
        ASSERT_TRUE(run_until_settled(shown.ui.executor(), *m_saves));
    }

    // Keeps the only worker busy, so that nothing queued runs until the gate opens.
    std::promise<void> hold_the_worker()
    {
        std::promise<void> open;
        m_background.spawn([gate = open.get_future().share()] { gate.wait(); });
        return open;
    }
    fs::path file(std::string_view key) const { return m_directory / key; }

    void write_file(std::string_view key, std::string_view text) const
    {
        fs::create_directories(m_directory);
        std::ofstream(file(key)) << text;
    }

    template<typename T>
    std::optional<T> stored(std::string_view key) const
    {
        return zo::storage::SettingsStore(m_directory).load<T>(key);
    }

    // A save replaces the file, so a file dated in the past that still is means nothing was written.
    void age(std::string_view key) const { fs::last_write_time(file(key), fs::file_time_type::clock::now() - std::chrono::hours(24)); }
    bool written_since_aged(std::string_view key) const
    {
        return fs::last_write_time(file(key)) > fs::file_time_type::clock::now() - std::chrono::hours(1);
    }

    fs::path m_directory;
    zo::runtime::BackgroundRuntime m_background { 1 };
    std::shared_ptr<zo::runtime::SerialQueue> m_saves = std::make_shared<zo::runtime::SerialQueue>(m_background);
};

RenderingWindow monitor(uint32_t id, std::string name)
{
    RenderingWindow window;
    window.id = id;
    window.name = std::move(name);
    window.width = 1920;
    window.height = 1080;
    window.scale_factor = 2.0;
    return window;
}

}

TEST_F(PersistedSettings, binding_a_missing_key_saves_the_default_at_once)
{
    Shown<bool> shown(entries(), "has_opened_first_time", false);
    // No task has run, so only the binding can have queued this save.
    ASSERT_TRUE(m_saves->wait_idle(30s));
    EXPECT_EQ(stored<bool>("has_opened_first_time"), false);
    EXPECT_EQ(shown.entry().peek(), false);
}

TEST_F(PersistedSettings, a_stored_value_is_loaded_and_written_once_by_the_watcher)
{
    struct {
        std::string_view text;
        bool value;
    } const cases[] = {
        { "78da63040000020002", true },
        { "78DA63040000020002", true },
        { "78da63000000010001", false },
    };
    for (auto const& c : cases) {
        write_file("has_opened_first_time", c.text);
        age("has_opened_first_time");
        Shown<bool> shown(entries(), "has_opened_first_time", !c.value);
        EXPECT_EQ(shown.entry().peek(), c.value) << c.text;
        ASSERT_TRUE(m_saves->wait_idle(30s));
        EXPECT_FALSE(written_since_aged("has_opened_first_time"));

        settle(shown);
        EXPECT_TRUE(written_since_aged("has_opened_first_time"));
        EXPECT_EQ(stored<bool>("has_opened_first_time"), c.value);
    }
}

TEST_F(PersistedSettings, an_unusable_file_gives_way_to_the_default)
{
    // Not hexadecimal; and a monitor whose capture resolution index (7) is out of range.
    write_file("has_opened_first_time", "zz");
    Shown<bool> flag(entries(), "has_opened_first_time", false);
    EXPECT_EQ(flag.entry().peek(), false);
    ASSERT_TRUE(m_saves->wait_idle(30s));
    EXPECT_EQ(stored<bool>("has_opened_first_time"), false);

    auto bytes = common_zox::to_bytes(std::optional<RenderingWindow>(monitor(1, "Display 1")));
    ASSERT_EQ(bytes.back(), 1u);   // capture_fps F60 ends the record, after the resolution index
    bytes[bytes.size() - 2] = 7;
    ASSERT_TRUE(zo::storage::SettingsStore(m_directory).save_bytes("selected_monitor", bytes));
    Shown<std::optional<RenderingWindow>> selected(entries(), "selected_monitor", std::nullopt);
    EXPECT_EQ(selected.entry().peek(), std::nullopt);
    ASSERT_TRUE(m_saves->wait_idle(30s));
    EXPECT_EQ(zo::storage::SettingsStore(m_directory).load_bytes("selected_monitor"), std::vector<uint8_t> { 0 });
}

TEST_F(PersistedSettings, changing_the_value_twice_quickly_leaves_the_second_value)
{
    Shown<std::optional<RenderingWindow>> shown(entries(), "selected_monitor", std::nullopt);
    settle(shown);

    shown.entry().set(monitor(1, "Display 1"));
    shown.entry().set(monitor(2, "Display 2"));
    settle(shown);
    EXPECT_EQ(stored<std::optional<RenderingWindow>>("selected_monitor"), monitor(2, "Display 2"));

    shown.entry().set(monitor(3, "Display 3"));
    settle(shown);
    shown.entry().set(std::nullopt);
    settle(shown);
    auto const cleared = stored<std::optional<RenderingWindow>>("selected_monitor");
    ASSERT_TRUE(cleared.has_value());
    EXPECT_EQ(*cleared, std::nullopt);
}

// A write while the previous save is still on its way wakes no waiting watcher; the watcher must
// look again when that save ends, or the file keeps the older value.
TEST_F(PersistedSettings, a_write_during_a_save_is_saved_after_it)
{
    Shown<std::optional<RenderingWindow>> shown(entries(), "selected_monitor", std::nullopt);
    settle(shown);

    auto open = hold_the_worker();
    shown.entry().set(monitor(1, "Display 1"));
    shown.ui.run_until_idle();
    EXPECT_EQ(m_saves->unfinished(), 1u);
    shown.entry().set(monitor(2, "Display 2"));
    shown.entry().set(monitor(3, "Display 3"));
    shown.ui.run_until_idle();
    // Saves of one key wait for each other: the second is not queued before the first ends.
    EXPECT_EQ(m_saves->unfinished(), 1u);
    open.set_value();
    settle(shown);
    EXPECT_EQ(stored<std::optional<RenderingWindow>>("selected_monitor"), monitor(3, "Display 3"));
}

TEST_F(PersistedSettings, writing_the_value_saved_last_writes_nothing)
{
    Shown<bool> shown(entries(), "has_opened_first_time", false);
    settle(shown);
    age("has_opened_first_time");

    shown.entry().set(false);
    settle(shown);
    EXPECT_FALSE(written_since_aged("has_opened_first_time"));

    // Away and back again before the watcher runs: the value it would save is the one it saved.
    shown.entry().set(true);
    shown.entry().set(false);
    settle(shown);
    EXPECT_FALSE(written_since_aged("has_opened_first_time"));

    shown.entry().set(true);
    settle(shown);
    EXPECT_TRUE(written_since_aged("has_opened_first_time"));
    EXPECT_EQ(stored<bool>("has_opened_first_time"), true);
}

TEST_F(PersistedSettings, a_save_reaches_every_live_entry_of_the_key)
{
    Shown<bool> shown(entries(), "has_opened_first_time", false, 2);
    settle(shown);
    ASSERT_EQ(shown.entries->size(), 2u);

    shown.entry(0).set(true);
    settle(shown);
    EXPECT_EQ(shown.entry(1).peek(), true);
    EXPECT_EQ(stored<bool>("has_opened_first_time"), true);

    // Both changed before either save ended: the one queued last is what the file and both
    // entries end with.
    shown.entry(0).set(false);
    shown.ui.run_until_idle();
    shown.entry(1).set(true);
    settle(shown);
    EXPECT_EQ(stored<bool>("has_opened_first_time"), true);
    EXPECT_EQ(shown.entry(0).peek(), true);
    EXPECT_EQ(shown.entry(1).peek(), true);
}

// A binding made while a save of its key is still queued starts from that save's value, not from
// the file it is about to replace.
TEST_F(PersistedSettings, a_binding_made_while_its_key_is_being_saved_starts_from_the_saved_value)
{
    auto const shared = entries();
    Shown<bool> writer(shared, "has_opened_first_time", false);
    settle(writer);

    auto open = hold_the_worker();
    writer.entry().set(true);
    writer.ui.run_until_idle();
    Shown<bool> later(shared, "has_opened_first_time", false);
    EXPECT_EQ(later.entry().peek(), true);
    open.set_value();
    settle(later);
    settle(writer);
    EXPECT_EQ(stored<bool>("has_opened_first_time"), true);
}

TEST_F(PersistedSettings, a_failed_save_is_logged_and_the_value_stays_in_memory)
{
    // A file where the settings folder should be makes every save fail.
    fs::create_directories(m_directory.parent_path());
    std::ofstream(m_directory) << "not a folder";
    zo::log::ScopedCapture log;

    Shown<bool> shown(entries(), "has_opened_first_time", false);
    settle(shown);
    shown.entry().set(true);
    settle(shown);

    EXPECT_EQ(shown.entry().peek(), true);
    auto const errors = log.messages(zo::log::Level::Error);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_TRUE(errors[0].starts_with("Failed to save the setting has_opened_first_time: ")) << errors[0];
}

namespace {

// Notes the thread of every record, for the cases that ask where a save ran.
class ThreadsOfRecords final : public zo::log::Sink {
public:
    void write(const zo::log::Record& record) override
    {
        std::lock_guard lock(m_mutex);
        m_records.emplace_back(std::this_thread::get_id(), std::string(record.message));
    }
    std::vector<std::pair<std::thread::id, std::string>> records() const
    {
        std::lock_guard lock(m_mutex);
        return m_records;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::thread::id, std::string>> m_records;
};

class ScopedThreadsOfRecords {
public:
    ScopedThreadsOfRecords()
        : m_previous_sink(zo::log::current_sink())
        , m_previous_filter(zo::log::current_filter())
    {
        zo::log::install(m_sink, zo::log::Filter::everything());
    }
    ~ScopedThreadsOfRecords() { zo::log::install(m_previous_sink, m_previous_filter); }
    ScopedThreadsOfRecords(const ScopedThreadsOfRecords&) = delete;
    ScopedThreadsOfRecords& operator=(const ScopedThreadsOfRecords&) = delete;

    std::vector<std::pair<std::thread::id, std::string>> records() const { return m_sink->records(); }

private:
    std::shared_ptr<ThreadsOfRecords> m_sink = std::make_shared<ThreadsOfRecords>();
    std::shared_ptr<zo::log::Sink> m_previous_sink;
    zo::log::Filter m_previous_filter;
};

}

// The save logs its failure where it runs, which must not be the UI thread (the test's).
TEST_F(PersistedSettings, saves_run_off_the_ui_thread)
{
    fs::create_directories(m_directory.parent_path());
    std::ofstream(m_directory) << "not a folder";
    ScopedThreadsOfRecords log;

    Shown<bool> shown(entries(), "has_opened_first_time", false);
    settle(shown);
    shown.entry().set(true);
    settle(shown);

    size_t failures = 0;
    for (auto const& [thread, message] : log.records()) {
        if (!message.starts_with("Failed to save the setting has_opened_first_time: "))
            continue;
        ++failures;
        EXPECT_NE(thread, std::this_thread::get_id()) << message;
    }
    // The default at binding, the watcher's first run, the write.
    EXPECT_EQ(failures, 3u);
}

// With the only worker busy, binding and writing go on; the files follow once it is free.
TEST_F(PersistedSettings, binding_and_writing_do_not_wait_for_the_disk)
{
    auto open = hold_the_worker();
    Shown<bool> shown(entries(), "has_opened_first_time", false);
    shown.ui.run_until_idle();
    shown.entry().set(true);
    shown.ui.run_until_idle();
    EXPECT_EQ(shown.entry().peek(), true);
    EXPECT_FALSE(fs::exists(file("has_opened_first_time")));

    open.set_value();
    settle(shown);
    EXPECT_EQ(stored<bool>("has_opened_first_time"), true);
}

// At exit the UI stops with saves still queued, and with a write that its entry's watcher would
// save only once the save before it ends. The exit queues what the entries hold and waits: it must
// find every value written.
TEST_F(PersistedSettings, the_exit_wait_finds_every_setting_written)
{
    auto const settings = entries();
    auto open = hold_the_worker();
    Shown<bool> flag(settings, "has_opened_first_time", false);
    flag.entry().set(true);
    Shown<std::optional<RenderingWindow>> selected(settings, "selected_monitor", std::nullopt);
    flag.ui.run_until_idle();
    selected.ui.run_until_idle();
    selected.entry().set(monitor(4, "Display 4"));
    selected.ui.run_until_idle();
    // Each default at binding and each watcher's first save.
    EXPECT_EQ(m_saves->unfinished(), 4u);

    settings.queue_unsaved();
    EXPECT_EQ(m_saves->unfinished(), 5u);
    EXPECT_FALSE(fs::exists(file("has_opened_first_time")));
    EXPECT_FALSE(fs::exists(file("selected_monitor")));
    // Opened while the wait below is under way, as a slow disk would let the saves go.
    auto opener = std::async(std::launch::async, [&open] {
        std::this_thread::sleep_for(20ms);
        open.set_value();
    });
    ASSERT_TRUE(m_saves->wait_idle(30s));
    EXPECT_EQ(m_saves->unfinished(), 0u);
    EXPECT_EQ(stored<bool>("has_opened_first_time"), true);
    EXPECT_EQ(stored<std::optional<RenderingWindow>>("selected_monitor"), monitor(4, "Display 4"));
}
