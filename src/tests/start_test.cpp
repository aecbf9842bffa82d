// Runs the built hub as a process, with an environment made for each case.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct HubRun {
    int exit_code;
    std::string output;
};

class HubStartTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "zo_start_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
    }
    void TearDown() override { fs::remove_all(m_root); }

    // Standard output and standard error together, in the order written.
    HubRun run(std::vector<std::string> environment, std::vector<std::string> arguments = {}) const
    {
        auto const output_path = m_root / "output.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);

        std::string program = ZO_HUB_EXECUTABLE;
        std::vector<char*> argv { program.data() };
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        pid_t pid = 0;
        int const spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return { -1, "spawn failed" };
        int status = 0;
        waitpid(pid, &status, 0);
        return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(output_path) };
    }

    static std::string read(fs::path const& path)
    {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    fs::path m_root;
};

}

TEST_F(HubStartTest, executable_sits_in_the_bundle_shape)
{
    EXPECT_TRUE(std::string(ZO_HUB_EXECUTABLE).ends_with("/ZeloOrbyx.app/Contents/MacOS/zelo_orbyx"));
}

TEST_F(HubStartTest, start_without_a_home_stops_with_an_error_before_any_log)
{
    auto const result = run({});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.output.find("Cannot find the settings directory"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("Logs will be saved to"), std::string::npos) << result.output;
}

// The command line is read before anything else: without a home an answer still comes, and no
// settings folder, log or lock is made for it.
TEST_F(HubStartTest, command_line_answers_before_the_hub_starts)
{
    struct {
        std::vector<std::string> arguments;
        int exit_code;
        std::string_view output_starts_with;
    } const cases[] = {
        { { "--version" }, 0, "ZeloOrbyx " },
        { { "--help" }, 0, "Usage:\n  zelo_orbyx [OPTION" },
        { { "--no-such-option" }, 2, "zelo_orbyx: Unknown option --no-such-option\n" },
        { { "window" }, 2, "zelo_orbyx: Unexpected argument \"window\"\n" },
    };
    auto const home = m_root / "home";
    for (auto const& c : cases) {
        auto const result = run({ "HOME=" + home.string() }, c.arguments);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.arguments.front() << "\n" << result.output;
        EXPECT_TRUE(result.output.starts_with(c.output_starts_with)) << result.output;
        EXPECT_FALSE(fs::exists(home)) << c.arguments.front();
    }
}

// --autostart writes the entry in ~/.config/autostart that starts this very executable, and
// touches neither the settings nor the log.
TEST_F(HubStartTest, autostart_switches_the_entry_for_this_executable_before_the_hub_starts)
{
    auto const home = m_root / "home";
    auto const entry = home / ".config/autostart/org.zeloorbyx.Hub.desktop";
    // A home that is not there is refused, and nothing is made of it.
    auto const homeless = run({ "HOME=" + home.string() }, { "--autostart=on" });
    EXPECT_EQ(homeless.exit_code, 1) << homeless.output;
    EXPECT_NE(homeless.output.find("the folder " + home.string() + " does not exist"), std::string::npos) << homeless.output;
    EXPECT_FALSE(fs::exists(home));

    fs::create_directory(home);
    auto const on = run({ "HOME=" + home.string() }, { "--autostart=on" });
    EXPECT_EQ(on.exit_code, 0) << on.output;
    EXPECT_EQ(on.output, "ZeloOrbyx will start at login: wrote " + entry.string() + ", which starts " + ZO_HUB_EXECUTABLE + "\n");
    EXPECT_NE(read(entry).find(std::string("\nExec=") + ZO_HUB_EXECUTABLE + "\n"), std::string::npos) << read(entry);
    EXPECT_FALSE(fs::exists(home / ".local")) << "the settings folder was made";

    auto const off = run({ "HOME=" + home.string() }, { "--autostart=off" });
    EXPECT_EQ(off.exit_code, 0) << off.output;
    EXPECT_FALSE(fs::exists(entry));

    auto const bad = run({ "HOME=" + home.string() }, { "--autostart=later" });
    EXPECT_EQ(bad.exit_code, 2) << bad.output;
    EXPECT_TRUE(bad.output.starts_with("zelo_orbyx: --autostart takes on or off, not \"later\"\n")) << bad.output;
}

TEST_F(HubStartTest, start_without_a_display_logs_then_says_the_window_cannot_open)
{
    auto const home = m_root / "home";
    auto const result = run({ "HOME=" + home.string() });
    auto const log = home / ".local/share/zelo_orbyx/log";
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_TRUE(result.output.starts_with("INFO: Logs will be saved to: " + log.string() + "\n")) << result.output;
    EXPECT_NE(result.output.find("INFO: Starting ZeloOrbyx"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("No display: neither DISPLAY nor WAYLAND_DISPLAY is set"), std::string::npos) << result.output;
    EXPECT_TRUE(result.output.ends_with("scripts/run.sh plays the demo.\n")) << result.output;
    EXPECT_TRUE(read(log / "zelo_orbyx_rCURRENT.log").starts_with("INFO: Starting ZeloOrbyx, settings in " + (home / ".local/share/zelo_orbyx").string()));
}

TEST_F(HubStartTest, pipe_host_writes_the_whole_page_and_ends_with_its_input)
{
    auto const result = run({ "HOME=" + (m_root / "home").string(), "ZELO_ORBYX_HOST=pipe", "ZELO_ORBYX_PLATFORM=sim", "ZELO_ORBYX_SOCKET_DIR=" + m_root.string() });
    EXPECT_EQ(result.exit_code, 0) << result.output;
    auto const page = result.output.find("{\"type\":\"page\",\"html\":\"<!DOCTYPE html>");
    ASSERT_NE(page, std::string::npos) << result.output;
    EXPECT_NE(result.output.find("/assets/tailwind.css", page), std::string::npos) << result.output;
}

// Lines printed before the logger runs, or kept out of its file, lacked the level every other line has.
TEST_F(HubStartTest, every_line_a_start_writes_outside_the_page_has_its_level)
{
    auto const result = run({ "HOME=" + (m_root / "home").string(), "ZELO_ORBYX_HOST=pipe", "ZELO_ORBYX_PLATFORM=sim", "ZELO_ORBYX_SOCKET_DIR=" + m_root.string(),
        "ZELO_ORBYX_LOG=verbose,info" });
    EXPECT_EQ(result.exit_code, 0) << result.output;
    std::regex const levelled("^(TRACE|DEBUG|INFO|WARN|ERROR|CRITICAL): .*");
    std::istringstream lines(result.output);
    size_t checked = 0;
    for (std::string line; std::getline(lines, line);) {
        // The pipe host's own messages to the page are JSON objects, one a line.
        if (line.starts_with("{"))
            continue;
        EXPECT_TRUE(std::regex_match(line, levelled)) << line;
        ++checked;
    }
    EXPECT_GT(checked, 3u) << result.output;
    EXPECT_NE(result.output.find("INFO: Logs will be saved to: "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("INFO: Creating Virtual Display Manager..."), std::string::npos) << result.output;
}

TEST_F(HubStartTest, log_variable_applies_only_when_it_parses)
{
    struct {
        std::string value;
        bool info_shown;
    } const cases[] = {
        { "error", false },
        { "warn,zelo_orbyx::main=info", true },
        { "not a level!", true },
    };
    for (auto const& c : cases) {
        auto const result = run({ "XDG_DATA_HOME=" + m_root.string(), "ZELO_ORBYX_LOG=" + c.value });
        EXPECT_EQ(result.exit_code, 1) << c.value;
        EXPECT_EQ(result.output.find("INFO: Starting ZeloOrbyx") != std::string::npos, c.info_shown) << c.value << "\n" << result.output;
    }
}

TEST_F(HubStartTest, log_that_cannot_start_is_reported_and_the_program_goes_on)
{
    std::ofstream(m_root / "zelo_orbyx") << "a file where the folder should be";
    auto const result = run({ "XDG_DATA_HOME=" + m_root.string() });
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_NE(result.output.find("ERROR: Failed to start logger: "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("No display"), std::string::npos) << result.output;
}

// A session bus that takes the connection and never answers held the start for ever.
TEST_F(HubStartTest, a_session_bus_that_never_answers_is_named_in_a_refusal)
{
    auto const silent = m_root / "bus";
    int const listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, silent.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 8), 0);

    auto const result = run({ "HOME=" + (m_root / "home").string(), "ZELO_ORBYX_HOST=pipe", "ZELO_ORBYX_PLATFORM=gnome",
        "ZELO_ORBYX_SOCKET_DIR=" + m_root.string(), "DBUS_SESSION_BUS_ADDRESS=unix:path=" + silent.string() });
    ::close(listening);
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_NE(result.output.find("ERROR: dbus: the session bus at unix:path=" + silent.string() + " did not answer within 5 s\n"), std::string::npos)
        << result.output;
}
