#include <services/layout_file.hpp>

#include <runtime/background.hpp>
#include <runtime/serial_queue.hpp>
#include <zo/log_capture.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

using namespace zelo_orbyx;
using displays::DesktopChoices;
using displays::Layout;
using zo::log::Level;
namespace fs = std::filesystem;

namespace {

struct LayoutFileTest : testing::Test {
    zo::log::ScopedCapture logs;
    fs::path folder = fs::temp_directory_path() / ("zo_layout_file_" + std::to_string(::getpid()) + "_" + testing::UnitTest::GetInstance()->current_test_info()->name());
    zo::runtime::BackgroundRuntime background { 1 };
    std::shared_ptr<zo::runtime::SerialQueue> saves = std::make_shared<zo::runtime::SerialQueue>(background);

    LayoutFileTest() { fs::create_directories(folder); }
    ~LayoutFileTest() override { fs::remove_all(folder); }

    services::LayoutFile file() { return services::LayoutFile(zo::storage::SettingsStore(folder), saves); }
    void written() { ASSERT_TRUE(saves->wait_idle(std::chrono::seconds(30))); }

    std::string read(std::string_view name) const
    {
        std::ifstream in(folder / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void write(std::string_view name, std::string_view text) const { std::ofstream(folder / name, std::ios::binary) << text; }
};

Layout remembered_display(uint32_t id, bool enabled)
{
    Layout layout;
    layout.displays[id] = DesktopChoices { .enabled = enabled };
    return layout;
}

}

TEST_F(LayoutFileTest, a_saved_layout_is_what_the_next_start_loads_and_an_unchanged_one_is_not_written_again)
{
    EXPECT_EQ(file().load(), Layout {});
    EXPECT_FALSE(fs::exists(folder / displays::layout_file_name));

    auto const first = file();
    first.save(remembered_display(1, false));
    first.save(remembered_display(2, false));
    written();
    EXPECT_EQ(read(displays::layout_file_name), displays::layout_to_json(remembered_display(2, false)));

    // The next start: as the file says. Written by hand in another shape, it stays as it is until
    // something changes.
    write(displays::layout_file_name, R"({"displays":[{"id":2,"enabled":false,"capture_resolution":"R1080p","capture_fps":"F60"}]})");
    auto const next = file();
    EXPECT_EQ(next.load(), remembered_display(2, false));
    next.save(remembered_display(2, false));
    written();
    EXPECT_EQ(read(displays::layout_file_name), R"({"displays":[{"id":2,"enabled":false,"capture_resolution":"R1080p","capture_fps":"F60"}]})");
    next.save(remembered_display(2, true));
    written();
    EXPECT_EQ(next.load(), remembered_display(2, true));
    EXPECT_TRUE(logs.messages(Level::Error).empty());
}

TEST_F(LayoutFileTest, changes_made_while_a_write_waits_are_written_together_as_the_newest_and_a_burst_at_most_every_interval)
{
    // The queue is busy with another file while the switch is flipped four times.
    std::promise<void> release;
    saves->post([busy = release.get_future().share()] { busy.wait(); });
    auto const layout = file();
    auto const first_change = std::chrono::steady_clock::now();
    for (bool enabled : { false, true, false, true })
        layout.save(remembered_display(3, enabled));
    EXPECT_EQ(saves->unfinished(), 2u);
    release.set_value();
    written();
    EXPECT_EQ(read(displays::layout_file_name), displays::layout_to_json(remembered_display(3, true)));

    // The next change comes soon after that write: it is written, but not before the interval.
    layout.save(remembered_display(3, false));
    written();
    EXPECT_GE(std::chrono::steady_clock::now() - first_change, services::min_write_interval);
    EXPECT_EQ(file().load(), remembered_display(3, false));
}

TEST_F(LayoutFileTest, a_file_that_does_not_read_gives_the_defaults_with_one_log_line_and_is_kept_aside_until_a_change)
{
    struct {
        std::string_view text;
        std::string_view reason;
    } const cases[] = {
        { "{\"displays\": [", "it is not valid JSON" },
        { R"({"displays": [{"id": "1", "enabled": true, "capture_resolution": "R1080p", "capture_fps": "F60"}]})",
            "display 1: \"id\" must be a whole number" },
        { R"({"virtual_desktops": {"name": "Desk"}})", "\"virtual_desktops\" is not a list" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto const before = logs.messages(Level::Error).size();
        write(displays::layout_file_name, c.text);
        auto const layout_file = file();
        EXPECT_EQ(layout_file.load(), Layout {});
        auto const errors = logs.messages(Level::Error);
        ASSERT_EQ(errors.size(), before + 1);
        EXPECT_NE(errors.back().find((folder / displays::layout_file_name).string() + " does not read: " + std::string(c.reason)), std::string::npos) << errors.back();
        EXPECT_NE(errors.back().find("kept as layout.json.bad"), std::string::npos) << errors.back();
        EXPECT_FALSE(fs::exists(folder / displays::layout_file_name));
        EXPECT_EQ(read("layout.json.bad"), c.text);

        layout_file.save(remembered_display(3, false));
        written();
        EXPECT_EQ(read(displays::layout_file_name), displays::layout_to_json(remembered_display(3, false)));
        EXPECT_EQ(read("layout.json.bad"), c.text);
    }
}

TEST_F(LayoutFileTest, a_file_that_cannot_be_read_is_logged_and_the_defaults_are_used)
{
    // A folder where the file should be cannot be read, nor moved over by a save: both say so.
    fs::create_directories(folder / displays::layout_file_name / "inside");
    fs::create_directories(folder / "layout.json.bad" / "inside");
    auto const layout_file = file();
    EXPECT_EQ(layout_file.load(), Layout {});
    auto const errors = logs.messages(Level::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("is not a file; no layout is remembered, and the next change replaces the file"), std::string::npos) << errors[0];
    layout_file.save(remembered_display(1, false));
    written();
    ASSERT_EQ(logs.messages(Level::Error).size(), 2u);
    EXPECT_TRUE(logs.messages(Level::Error)[1].starts_with("Failed to save layout.json: Failed to replace ")) << logs.messages(Level::Error)[1];
}
