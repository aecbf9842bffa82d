#pragma once

// The renderer as the hub runs it, for the tests of its window systems: the hub's end of the link,
// the renderer's process with its output, and the colours the tests look for.

#include <common_zox/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zo::renderer::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous for a loaded machine; a pass takes a fraction of it.
constexpr auto patience = 5s;

inline bool eventually(std::function<bool()> const& check, Clock::duration within = patience)
{
    auto const deadline = Clock::now() + within;
    for (;;) {
        if (check())
            return true;
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

// The record the hub sends for a monitor: `id` as the hub gives it, at (x, y), `width` × `height`
// physical pixels at scale 1 and 60 Hz, shown in the AR space.
inline common_zox::RenderingWindow monitor_record(uint32_t id, std::string const& connector, int32_t x, int32_t y, uint32_t width, uint32_t height, bool primary)
{
    common_zox::RenderingWindow record;
    record.id = id;
    record.name = "Display " + std::to_string(id);
    record.monitor_handle_name = "Monitor #0";
    record.friendly_name = connector;
    record.x = x;
    record.y = y;
    record.width = width;
    record.height = height;
    record.scale_factor = 1;
    record.frequency = 60;
    record.is_primary = primary;
    return record;
}

struct Colour {
    int red, green, blue;
    bool near(Colour other) const { return std::abs(red - other.red) < 40 && std::abs(green - other.green) < 40 && std::abs(blue - other.blue) < 40; }
};

inline std::ostream& operator<<(std::ostream& out, Colour colour) { return out << "rgb(" << colour.red << "," << colour.green << "," << colour.blue << ")"; }

constexpr Colour red { 255, 0, 0 };
constexpr Colour blue { 0, 0, 255 };
constexpr Colour green { 0, 255, 0 };
constexpr Colour background { 5, 5, 8 };

// The hub's end of the link: a listening socket in a private folder.
class Hub {
public:
    Hub()
    {
        char pattern[] = "/tmp/zo_renderer_hub_XXXXXX";
        m_folder = ::mkdtemp(pattern);
        auto const path = (m_folder / "zeloorbyx.sock").string();
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr const*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_listener, 4), 0);
    }
    ~Hub()
    {
        close_link();
        ::close(m_listener);
        std::filesystem::remove_all(m_folder);
    }

    std::filesystem::path const& folder() const { return m_folder; }

    bool accept()
    {
        pollfd watch { m_listener, POLLIN, 0 };
        if (::poll(&watch, 1, static_cast<int>(std::chrono::milliseconds(patience).count())) <= 0)
            return false;
        m_link = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        return m_link >= 0;
    }

    void send_text(std::string const& text) { ASSERT_EQ(::send(m_link, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size())); }
    void send(common_zox::ServerMessage const& message) { send_text(common_zox::to_json(message)); }

    // What the renderer sent within `within`, once something came; empty when nothing did.
    std::string receive(Clock::duration within = patience)
    {
        pollfd watch { m_link, POLLIN, 0 };
        if (::poll(&watch, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(within).count())) <= 0)
            return {};
        char buffer[4096];
        ssize_t const size = ::read(m_link, buffer, sizeof buffer);
        return size > 0 ? std::string(buffer, static_cast<std::size_t>(size)) : std::string();
    }

    void close_link()
    {
        if (m_link >= 0)
            ::close(m_link);
        m_link = -1;
    }

private:
    std::filesystem::path m_folder;
    int m_listener { -1 };
    int m_link { -1 };
};

class Renderer {
public:
    Renderer(common_zox::CliArgs const& args, std::map<std::string, std::string> const& variables)
        : Renderer({ "--", "--json", common_zox::to_json(args) }, variables)
    {
    }

    Renderer(std::vector<std::string> const& arguments, std::map<std::string, std::string> const& variables)
    {
        char pattern[] = "/tmp/zo_renderer_run_XXXXXX";
        m_folder = ::mkdtemp(pattern);
        std::map<std::string, std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            std::string_view const text = *entry;
            auto const equals = text.find('=');
            if (equals != std::string_view::npos)
                environment[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
        }
        for (char const* name : { "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "ZELO_ORBYX_PLATFORM" })
            environment.erase(name);
        environment["LIBGL_ALWAYS_SOFTWARE"] = "1";
        environment["XDG_DATA_HOME"] = (m_folder / "data").string();
        for (auto const& [name, value] : variables)
            environment[name] = value;
        std::vector<std::string> entries;
        for (auto const& [name, value] : environment)
            entries.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& entry : entries)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<std::string> argv_text = { ZO_RENDERER_PATH };
        argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& argument : argv_text)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        auto const out = (m_folder / "stdout").string();
        auto const err = (m_folder / "stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_EQ(::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }

    ~Renderer()
    {
        if (!m_status && m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        std::filesystem::remove_all(m_folder);
    }

    std::filesystem::path data_folder() const { return m_folder / "data"; }

    pid_t pid() const { return m_pid; }

    void signal(int number) const { ::kill(m_pid, number); }

    // The exit status, once it has ended by itself.
    std::optional<int> exit_status(Clock::duration within = patience)
    {
        eventually([&] {
            int status = 0;
            if (!m_status && ::waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return m_status.has_value();
        }, within);
        return m_status;
    }

    bool running() { return !exit_status(std::chrono::milliseconds(0)); }

    // Ends it at once, as a crash would.
    void kill()
    {
        if (m_status || m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_status = 128 + SIGKILL;
    }

    std::string output(char const* stream) const
    {
        std::ifstream file(m_folder / stream);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    std::string output() const { return "stdout:\n" + output("stdout") + "stderr:\n" + output("stderr"); }

private:
    std::filesystem::path m_folder;
    pid_t m_pid { -1 };
    std::optional<int> m_status;
};

}
