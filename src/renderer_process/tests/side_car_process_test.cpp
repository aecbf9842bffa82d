#include <system/os_error.hpp>
#include <renderer_process/side_car_process.hpp>

#include <zelo_ar_space/testing.hpp>

#include <zo/log_capture.hpp>

#include <asio/error.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace zelo_orbyx::ar_space;
using namespace zelo_ar_space::testing;
using zo::log::Level;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> const launch_arguments { "--", "--json", sample_cli_args };

// The children of this process and their states ('Z' for one that ended and was never reaped).
std::vector<std::pair<pid_t, char>> children()
{
    std::vector<std::pair<pid_t, char>> found;
    for (auto const& entry : fs::directory_iterator("/proc")) {
        std::ifstream file(entry.path() / "stat");
        std::string line;
        if (!std::getline(file, line))
            continue;
        // pid (comm) state ppid ...; comm may hold spaces, so read after the last ')'.
        auto const close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == getpid())
            found.emplace_back(std::stoi(entry.path().filename().string()), state);
    }
    return found;
}

std::vector<pid_t> zombie_children()
{
    std::vector<pid_t> zombies;
    for (auto const& [pid, state] : children()) {
        if (state == 'Z')
            zombies.push_back(pid);
    }
    return zombies;
}

class SidecarTest : public testing::Test {
protected:
    // Lines the renderer printed on one pipe, without the prefix, in order.
    std::vector<std::string> lines_from(std::string_view prefix) const
    {
        std::vector<std::string> lines;
        for (auto const& message : logs.messages(Level::Info)) {
            if (message.starts_with(prefix))
                lines.push_back(message.substr(prefix.size()));
        }
        return lines;
    }

    bool logged(std::string_view message) const { return logs.count(message) > 0; }

    ScopedEnvironment environment;
    zo::log::ScopedCapture logs;
    zo::runtime::BackgroundRuntime background { 2 };
};

}

TEST_F(SidecarTest, missing_executable_gives_the_log_line_and_the_notice_and_running_stays_false)
{
    SidecarProcess sidecar("/nonexistent/zelo_ar_space", background);
    auto [notices, received] = zo::runtime::channel<std::optional<std::string>>();
    sidecar.run(launch_arguments, notices);

    auto notice = received.recv_blocking_for(std::chrono::seconds(10));
    auto const not_found = R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })";
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(*notice, std::optional<std::string>("Failed to start VuVuzev: " + std::string(not_found)));
    EXPECT_TRUE(logs.contains(Level::Error, "Failed to start subprocess: " + std::string(not_found)));
    // No file, so no attempt at its permission bits.
    for (auto const& message : logs.messages())
        EXPECT_FALSE(message.starts_with("Failed to set permissions")) << message;
    EXPECT_FALSE(sidecar.running());
    // The supervisor ended and dropped its copy of the notice sender.
    notices = {};
    EXPECT_TRUE(eventually([&] { return received.is_ended(); }));
}

TEST_F(SidecarTest, unsettable_permissions_are_reported_and_the_launch_is_still_attempted)
{
    // Not even root may change the mode of a /proc file, and it cannot be executed either.
    SidecarProcess sidecar("/proc/self/status", background);
    auto [notices, received] = zo::runtime::channel<std::optional<std::string>>();
    sidecar.run(launch_arguments, notices);

    auto const first = received.recv_blocking_for(std::chrono::seconds(10));
    auto const second = received.recv_blocking_for(std::chrono::seconds(10));
    auto const denied = R"(Os { code: 1, kind: PermissionDenied, message: "Operation not permitted" })";
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, std::optional<std::string>("Failed to set launch permission for VuVuzev, please try to set it manually," + std::string(denied)));
    EXPECT_TRUE(logs.contains(Level::Error, "Failed to set permissions: " + std::string(denied)));
    ASSERT_TRUE(second->has_value());
    EXPECT_TRUE((*second)->starts_with("Failed to start VuVuzev: Os { code: 13, kind: PermissionDenied")) << **second;
    EXPECT_FALSE(sidecar.running());
}

TEST_F(SidecarTest, launch_makes_the_file_executable_and_passes_the_arguments_unchanged)
{
    auto const folder = fs::temp_directory_path() / ("zo_sidecar_" + std::to_string(getpid()));
    fs::create_directories(folder);
    auto const copy = folder / "zelo_ar_space-0123456789abcdef";
    fs::copy_file(stand_in_path, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
    environment.set("ZELO_AR_SPACE_NO_CONNECT", "1");
    environment.set("ZELO_AR_SPACE_EXIT_AFTER_MS", "0");

    SidecarProcess sidecar(copy.string(), background);
    sidecar.run(launch_arguments, std::nullopt);
    EXPECT_TRUE(eventually([&] { return logged("Process exited with status: exit status: 0"); }));
    struct stat info;
    ASSERT_EQ(stat(copy.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    // The stand-in prints the record it parsed from its third argument.
    EXPECT_TRUE(eventually([&] { return !lines_from("[stdout] args: ").empty(); }));
    EXPECT_EQ(lines_from("[stdout] args: "), std::vector<std::string> { sample_cli_args });
    fs::remove_all(folder);
}

TEST_F(SidecarTest, output_lines_of_both_pipes_reach_the_log_with_their_prefix)
{
    environment.set("ZELO_AR_SPACE_NO_CONNECT", "1");
    environment.set("ZELO_AR_SPACE_EXIT_AFTER_MS", "0");
    environment.set("ZELO_AR_SPACE_STDOUT", "first line\nsecond line\r");
    environment.set("ZELO_AR_SPACE_STDERR", "an error line");

    SidecarProcess sidecar(stand_in_path, background);
    sidecar.run(launch_arguments, std::nullopt);
    ASSERT_TRUE(eventually([&] { return lines_from("[stdout] exiting").size() == 1 && lines_from("[stderr] ").size() == 1; }));

    auto const out = lines_from("[stdout] ");
    // A carriage return before the line feed is removed with it.
    EXPECT_NE(std::find(out.begin(), out.end(), "first line"), out.end());
    EXPECT_NE(std::find(out.begin(), out.end(), "second line"), out.end());
    EXPECT_LT(std::find(out.begin(), out.end(), "first line"), std::find(out.begin(), out.end(), "second line"));
    EXPECT_EQ(lines_from("[stderr] "), std::vector<std::string> { "an error line" });
}

TEST_F(SidecarTest, the_renderers_errors_and_its_reason_for_ending_reach_the_page_once_each)
{
    environment.set("ZELO_AR_SPACE_NO_CONNECT", "1");
    environment.set("ZELO_AR_SPACE_EXIT_AFTER_MS", "0");
    environment.set("ZELO_AR_SPACE_STDOUT", "ERROR: a line on standard output is no failure");
    environment.set("ZELO_AR_SPACE_STDERR",
        "WARN: a warning stays in the log\n"
        "ERROR: kde: KDE grants screen capture only to the installed package\n"
        "ERROR: kde: KDE grants screen capture only to the installed package\n"
        "exiting with status 0: the link ended\n"
        "exiting with status 71: the glasses' monitor is gone");

    SidecarProcess sidecar(stand_in_path, background);
    auto [notices, notices_received] = zo::runtime::channel<std::optional<std::string>>();
    auto [words, received] = zo::runtime::channel<std::string>();
    sidecar.run(launch_arguments, notices, {}, words);
    words = {};

    std::vector<std::string> texts;
    while (auto text = received.recv_blocking_for(std::chrono::seconds(10)))
        texts.push_back(*text);
    // They are no failed start.
    EXPECT_FALSE(notices_received.try_recv().has_value());
    EXPECT_EQ(texts,
        (std::vector<std::string> { "kde: KDE grants screen capture only to the installed package", "VuVuzev stopped: the glasses' monitor is gone" }));
}

TEST_F(SidecarTest, the_last_output_lines_are_kept_after_the_renderer_ended)
{
    environment.set("ZELO_AR_SPACE_NO_CONNECT", "1");
    environment.set("ZELO_AR_SPACE_EXIT_AFTER_MS", "0");
    std::string many;
    for (int line = 1; line <= 250; ++line)
        many += "line " + std::to_string(line) + "\n";
    // Standard output only: two streams are read on two threads, so how their lines interleave in
    // the tail and in the log may differ.
    environment.set("ZELO_AR_SPACE_STDOUT", many);

    SidecarProcess sidecar(stand_in_path, background);
    sidecar.run(launch_arguments, std::nullopt);
    ASSERT_TRUE(eventually([&] { return lines_from("[stdout] exiting").size() == 1 && !sidecar.running(); }));

    std::vector<std::string> logged;
    for (auto const& message : logs.messages(Level::Info)) {
        if (message.starts_with("[stdout] ") || message.starts_with("[stderr] "))
            logged.push_back(message);
    }
    ASSERT_GT(logged.size(), SidecarProcess::output_lines_kept);
    std::vector<std::string> const last(logged.end() - SidecarProcess::output_lines_kept, logged.end());
    // A copy, as the service hands one out, reads the same lines.
    SidecarProcess const copy = sidecar;
    EXPECT_EQ(copy.last_output(), last);
}

TEST_F(SidecarTest, a_very_long_line_is_kept_cut_at_a_character_and_marked)
{
    environment.set("ZELO_AR_SPACE_NO_CONNECT", "1");
    environment.set("ZELO_AR_SPACE_EXIT_AFTER_MS", "0");
    std::string long_line = "x"; // an odd start, so that a cut by bytes would split a character
    for (int i = 0; i < 5000; ++i)
        long_line += "\xc3\xa9";
    environment.set("ZELO_AR_SPACE_STDOUT", long_line + "\nshort\n");

    SidecarProcess sidecar(stand_in_path, background);
    sidecar.run(launch_arguments, std::nullopt);
    ASSERT_TRUE(eventually([&] { return lines_from("[stdout] exiting").size() == 1 && !sidecar.running(); }));

    auto const kept = sidecar.last_output();
    auto const cut = std::find_if(kept.begin(), kept.end(), [](auto const& line) { return line.starts_with("[stdout] x"); });
    ASSERT_NE(cut, kept.end());
    EXPECT_TRUE(cut->ends_with("\xc3\xa9..."));
    EXPECT_LE(cut->size(), std::string_view("[stdout] ").size() + 4096 + 3);
    EXPECT_NE(std::find(kept.begin(), kept.end(), "[stdout] short"), kept.end());
    // The log still has the whole line.
    EXPECT_EQ(lines_from("[stdout] x").size(), 1u);
    EXPECT_EQ(lines_from("[stdout] x")[0].size(), long_line.size() - 1);
}

TEST_F(SidecarTest, a_line_that_is_not_utf8_ends_its_reader_silently)
{
    environment.set("ZELO_AR_SPACE_NO_CONNECT", "1");
    environment.set("ZELO_AR_SPACE_EXIT_AFTER_MS", "0");
    environment.set("ZELO_AR_SPACE_STDERR", "before\nbad \xff byte\nafter");

    SidecarProcess sidecar(stand_in_path, background);
    sidecar.run(launch_arguments, std::nullopt);
    // Once the reader has gone, a later write to standard error may end the renderer with SIGPIPE,
    // so only the end is awaited, not a status.
    ASSERT_TRUE(eventually([&] {
        return !lines_from("Process exited with status: ").empty() && !lines_from("[stderr] ").empty()
            && !lines_from("[stdout] args: ").empty();
    }));
    EXPECT_EQ(lines_from("[stderr] "), std::vector<std::string> { "before" });
    // The standard output reader is not affected.
    EXPECT_EQ(lines_from("[stdout] args: "), std::vector<std::string> { sample_cli_args });
}

TEST_F(SidecarTest, exit_status_is_logged_clears_running_and_a_relaunch_runs_again)
{
    environment.set("ZELO_AR_SPACE_NO_CONNECT", "1");
    environment.set("ZELO_AR_SPACE_EXIT_AFTER_MS", "100");
    environment.set("ZELO_AR_SPACE_EXIT_STATUS", "3");

    SidecarProcess sidecar(stand_in_path, background);
    auto [notices, received] = zo::runtime::channel<std::optional<std::string>>();
    for (size_t launch = 1; launch <= 2; ++launch) {
        sidecar.run(launch_arguments, notices);
        ASSERT_TRUE(eventually([&] { return logs.count("Process exited with status: exit status: 3") == launch; }));
        EXPECT_TRUE(eventually([&] { return !sidecar.running(); }));
    }
    EXPECT_TRUE(eventually([&] { return lines_from("[stdout] args: ").size() == 2; }));
    EXPECT_FALSE(received.try_recv().has_value());
    EXPECT_TRUE(zombie_children().empty());
}

TEST_F(SidecarTest, stop_while_running_kills_and_reaps_the_renderer)
{
    environment.set("ZELO_AR_SPACE_NO_CONNECT", "1");
    SidecarProcess sidecar(stand_in_path, background);
    sidecar.run(launch_arguments, std::nullopt);
    ASSERT_TRUE(eventually([&] { return sidecar.running() && sidecar.stop_signal().waiter_count() == 1; }));

    sidecar.stop();
    EXPECT_TRUE(eventually([&] { return logged("Process terminated via shutdown signal"); }));
    EXPECT_FALSE(sidecar.running());
    EXPECT_TRUE(zombie_children().empty());
    EXPECT_EQ(logs.count("Process exited with status: exit status: 0"), 0u);
}

// Glasses plugged in and pulled out at once: the page's stop comes right after its launch, before
// anything could have run on the background runtime.
TEST_F(SidecarTest, a_stop_right_after_the_launch_kills_and_reaps_that_renderer)
{
    environment.set("ZELO_AR_SPACE_NO_CONNECT", "1");
    SidecarProcess sidecar(stand_in_path, background);
    sidecar.run(launch_arguments, std::nullopt);
    EXPECT_TRUE(sidecar.running());
    sidecar.stop();

    EXPECT_TRUE(eventually([&] { return logged("Process terminated via shutdown signal"); }));
    EXPECT_FALSE(sidecar.running());
    EXPECT_TRUE(eventually([&] { return children().empty(); }));
}

// Glasses unplugged and plugged in again at once: the new renderer is launched although the old one may
// still be winding down, and the old one's end does not make the new one count as stopped.
TEST_F(SidecarTest, a_launch_right_after_a_stop_runs_a_new_renderer_that_the_old_ones_end_leaves_running)
{
    environment.set("ZELO_AR_SPACE_NO_CONNECT", "1");
    SidecarProcess sidecar(stand_in_path, background);
    sidecar.run(launch_arguments, std::nullopt);
    // Its first line says it is up; a renderer killed before that would leave nothing to count.
    ASSERT_TRUE(eventually([&] { return sidecar.stop_signal().waiter_count() == 1 && lines_from("[stdout] args: ").size() == 1; }));

    sidecar.stop();
    EXPECT_FALSE(sidecar.running());
    sidecar.run(launch_arguments, std::nullopt);
    ASSERT_TRUE(eventually([&] { return logged("Process terminated via shutdown signal") && lines_from("[stdout] args: ").size() == 2; }));
    EXPECT_TRUE(eventually([&] { return sidecar.running() && sidecar.stop_signal().waiter_count() == 1; }));
    EXPECT_TRUE(sidecar.running());

    sidecar.stop();
    EXPECT_TRUE(eventually([&] { return logs.count("Process terminated via shutdown signal") == 2; }));
    EXPECT_FALSE(sidecar.running());
    EXPECT_TRUE(eventually([&] { return zombie_children().empty(); }));
}

TEST_F(SidecarTest, stop_while_nothing_runs_does_not_affect_a_later_launch)
{
    environment.set("ZELO_AR_SPACE_NO_CONNECT", "1");
    environment.set("ZELO_AR_SPACE_EXIT_AFTER_MS", "300");
    SidecarProcess sidecar(stand_in_path, background);
    sidecar.stop();

    sidecar.run(launch_arguments, std::nullopt);
    EXPECT_TRUE(eventually([&] { return logged("Process exited with status: exit status: 0"); }));
    EXPECT_FALSE(logged("Process terminated via shutdown signal"));
}

TEST_F(SidecarTest, the_renderer_inherits_only_standard_input_and_its_two_pipes)
{
    // A descriptor the hub opened without close-on-exec must not reach the renderer either.
    int const leaky = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    environment.set("ZELO_AR_SPACE_NO_CONNECT", "1");
    environment.set("ZELO_AR_SPACE_EXIT_AFTER_MS", "0");
    environment.set("ZELO_AR_SPACE_LIST_DESCRIPTORS", "1");

    SidecarProcess sidecar(stand_in_path, background);
    sidecar.run(launch_arguments, std::nullopt);
    ASSERT_TRUE(eventually([&] { return logged("Process exited with status: exit status: 0"); }));
    ASSERT_TRUE(eventually([&] { return lines_from("[stdout] descriptors:").size() == 1; }));
    EXPECT_EQ(lines_from("[stdout] descriptors:"), std::vector<std::string> { " 0 1 2" });
    close(leaky);
}

TEST_F(SidecarTest, a_renderer_still_running_when_its_runtime_is_torn_down_is_killed_and_reaped)
{
    environment.set("ZELO_AR_SPACE_NO_CONNECT", "1");
    {
        zo::runtime::BackgroundRuntime own_runtime { 1 };
        SidecarProcess sidecar(stand_in_path, own_runtime);
        sidecar.run(launch_arguments, std::nullopt);
        ASSERT_TRUE(eventually([&] { return sidecar.running() && sidecar.stop_signal().waiter_count() == 1; }));
        ASSERT_EQ(children().size(), 1u);
    }
    EXPECT_TRUE(children().empty());
}

TEST(OsError, debug_and_display_forms_name_the_kind_code_and_message)
{
    struct {
        int code;
        std::string_view debug;
        std::string_view display;
    } const cases[] = {
        { ENOENT, R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })", "No such file or directory (os error 2)" },
        { EPIPE, R"(Os { code: 32, kind: BrokenPipe, message: "Broken pipe" })", "Broken pipe (os error 32)" },
        { ECONNRESET, R"(Os { code: 104, kind: ConnectionReset, message: "Connection reset by peer" })", "Connection reset by peer (os error 104)" },
        { EMFILE, R"(Os { code: 24, kind: Uncategorized, message: "Too many open files" })", "Too many open files (os error 24)" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(zo::os::os_error_debug(c.code), c.debug);
        EXPECT_EQ(zo::os::os_error_display(c.code), c.display);
        EXPECT_EQ(zo::os::error_debug(std::error_code(c.code, std::system_category())), c.debug);
        // Asio's own category carries errno values too.
        EXPECT_EQ(zo::os::error_debug(std::error_code(c.code, asio::system_category())), c.debug);
    }
}

TEST(OsError, wait_status_text_tells_exit_statuses_from_signals)
{
    struct {
        int status;
        std::string_view text;
    } const cases[] = {
        { 3 << 8, "exit status: 3" },
        { 0, "exit status: 0" },
        { SIGKILL, "signal: 9 (SIGKILL)" },
        { SIGSEGV | 0x80, "signal: 11 (SIGSEGV) (core dumped)" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(zo::os::wait_status_text(c.status), c.text);
}
