#include "hooks/use_persisted.hpp"

#include <common_zox/rendering_window.hpp>
#include <ui/testing.hpp>
#include <zo/log_capture.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

using namespace zelo_orbyx::hooks;
using namespace zo::ui;
using zo::ui::testing::TestRenderer;
using common_zox::RenderingWindow;
namespace fs = std::filesystem;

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

class PersistedSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_directory = fs::temp_directory_path() / ("zo_persisted_" + std::to_string(std::random_device {}()));
        fs::remove_all(m_directory);
    }
    void TearDown() override { fs::remove_all(m_directory); }

    SettingsEntries entries() const { return SettingsEntries(zo::storage::SettingsStore(m_directory)); }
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
    // Before any task has run.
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
        EXPECT_FALSE(written_since_aged("has_opened_first_time"));

        shown.ui.run_until_idle();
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
    EXPECT_EQ(stored<bool>("has_opened_first_time"), false);

    auto bytes = common_zox::to_bytes(std::optional<RenderingWindow>(monitor(1, "Display 1")));
    ASSERT_EQ(bytes.back(), 1u);   // capture_fps F60 ends the record, after the resolution index
    bytes[bytes.size() - 2] = 7;
    ASSERT_TRUE(zo::storage::SettingsStore(m_directory).save_bytes("selected_monitor", bytes));
    Shown<std::optional<RenderingWindow>> selected(entries(), "selected_monitor", std::nullopt);
    EXPECT_EQ(selected.entry().peek(), std::nullopt);
    EXPECT_EQ(zo::storage::SettingsStore(m_directory).load_bytes("selected_monitor"), std::vector<uint8_t> { 0 });
}

TEST_F(PersistedSettings, changing_the_value_twice_quickly_leaves_the_second_value)
{
    Shown<std::optional<RenderingWindow>> shown(entries(), "selected_monitor", std::nullopt);
    shown.ui.run_until_idle();

    shown.entry().set(monitor(1, "Display 1"));
    shown.entry().set(monitor(2, "Display 2"));
    shown.ui.run_until_idle();
    EXPECT_EQ(stored<std::optional<RenderingWindow>>("selected_monitor"), monitor(2, "Display 2"));

    shown.entry().set(monitor(3, "Display 3"));
    shown.ui.run_until_idle();
    shown.entry().set(std::nullopt);
    shown.ui.run_until_idle();
    auto const cleared = stored<std::optional<RenderingWindow>>("selected_monitor");
    ASSERT_TRUE(cleared.has_value());
    EXPECT_EQ(*cleared, std::nullopt);
}

TEST_F(PersistedSettings, writing_the_value_saved_last_writes_nothing)
{
    Shown<bool> shown(entries(), "has_opened_first_time", false);
    shown.ui.run_until_idle();
    age("has_opened_first_time");

    shown.entry().set(false);
    shown.ui.run_until_idle();
    EXPECT_FALSE(written_since_aged("has_opened_first_time"));

    // Away and back again before the watcher runs: the value it would save is the one it saved.
    shown.entry().set(true);
    shown.entry().set(false);
    shown.ui.run_until_idle();
    EXPECT_FALSE(written_since_aged("has_opened_first_time"));

    shown.entry().set(true);
    shown.ui.run_until_idle();
    EXPECT_TRUE(written_since_aged("has_opened_first_time"));
    EXPECT_EQ(stored<bool>("has_opened_first_time"), true);
}

TEST_F(PersistedSettings, a_save_reaches_every_live_entry_of_the_key)
{
    Shown<bool> shown(entries(), "has_opened_first_time", false, 2);
    shown.ui.run_until_idle();
    ASSERT_EQ(shown.entries->size(), 2u);

    shown.entry(0).set(true);
    shown.ui.run_until_idle();
    EXPECT_EQ(shown.entry(1).peek(), true);
    EXPECT_EQ(stored<bool>("has_opened_first_time"), true);
}

TEST_F(PersistedSettings, a_failed_save_is_logged_and_the_value_stays_in_memory)
{
    // A file where the settings folder should be makes every save fail.
    fs::create_directories(m_directory.parent_path());
    std::ofstream(m_directory) << "not a folder";
    zo::log::ScopedCapture log;

    Shown<bool> shown(entries(), "has_opened_first_time", false);
    shown.ui.run_until_idle();
    shown.entry().set(true);
    shown.ui.run_until_idle();

    EXPECT_EQ(shown.entry().peek(), true);
    auto const errors = log.messages(zo::log::Level::Error);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_TRUE(errors[0].starts_with("Failed to save the setting has_opened_first_time: ")) << errors[0];
}
