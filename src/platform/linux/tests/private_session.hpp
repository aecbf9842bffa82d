#pragma once

// What the private desktop sessions of the tests share (gnome/tests/mutter_session.hpp,
// kde/tests/kwin_session.hpp): a temporary runtime folder with a session bus of its own (dbus-daemon),
// and the programs of the session started in it with their output in its logs folder.
//
// The test program's own DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR and XDG folders point into that
// folder from the first session on (set once, before a back end starts threads); every later session
// of the program uses the same folder and addresses.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zelo_orbyx::platform::linux_common::testing {

namespace fs = std::filesystem;

class PrivateSession {
public:
    // Why the programs cannot run on this machine (one missing), or nothing.
    static std::optional<std::string> missing(std::vector<std::string> const& programs)
    {
        for (auto const& program : programs) {
            if (!find_program(program))
                return program + " is not installed (bash scripts/setup.sh --test installs it)";
        }
        return std::nullopt;
    }

    static fs::path const& folder()
    {
        // Never freed: the folder goes at exit, after static objects would be gone.
        static fs::path const* const made = [] {
            std::string pattern = (fs::temp_directory_path() / "zo_session.XXXXXX").string();
            fs::path root = ::mkdtemp(pattern.data());
            ::chmod(root.c_str(), 0700);
            setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
            setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "bus").string()).c_str(), 1);
            // The desktops keep their settings and state here, never in the user's folders, and
            // GSettings in memory, without a dconf service.
            for (char const* variable : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME" })
                setenv(variable, (root / "home" / variable).c_str(), 1);
            setenv("GSETTINGS_BACKEND", "memory", 1);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("PIPEWIRE_REMOTE");
            std::atexit([] { fs::remove_all(folder()); });
            return new fs::path(root);
        }();
        return *made;
    }

    // The text of one of the session's logs, for a failure's message.
    static std::string log(std::string const& name)
    {
        std::ifstream in(folder() / "logs" / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    template<typename Done>
    static bool wait_for(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        auto const deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Whether `name` has an owner on the session's bus, asked on a connection of its own.
    static bool has_owner(char const* name)
    {
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(std::getenv("DBUS_SESSION_BUS_ADDRESS"),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION), nullptr, nullptr,
            nullptr);
        if (!bus)
            return false;
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        gboolean owned = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        return owned;
    }

protected:
    // Makes the folders and starts the bus, and PipeWire with WirePlumber when asked.
    explicit PrivateSession(bool pipewire)
    {
        fs::create_directories(folder() / "logs");
        for (char const* variable : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME" })
            fs::create_directories(std::getenv(variable));
        write_bus_config(folder() / "bus.conf", folder() / "bus");
        m_bus = spawn({ "dbus-daemon", "--nofork", "--config-file=" + (folder() / "bus.conf").string() }, "dbus.log");
        EXPECT_TRUE(wait_for([&] { return fs::exists(folder() / "bus"); })) << "dbus-daemon made no socket";
        if (pipewire)
            start_pipewire();
    }

    void start_pipewire()
    {
        m_pipewire = spawn({ "pipewire" }, "pipewire.log");
        EXPECT_TRUE(wait_for([&] { return fs::exists(folder() / "pipewire-0"); })) << "PipeWire made no socket";
        m_wireplumber = spawn({ "wireplumber" }, "wireplumber.log");
    }

public:
    // Kills PipeWire and WirePlumber at once, as a crash would, and starts them again.
    void kill_pipewire()
    {
        for (pid_t* pid : { &m_wireplumber, &m_pipewire }) {
            if (*pid > 0) {
                ::kill(*pid, SIGKILL);
                ::waitpid(*pid, nullptr, 0);
                *pid = 0;
            }
        }
        fs::remove(folder() / "pipewire-0");
    }
    void restart_pipewire() { start_pipewire(); }

protected:

    // Stops what the constructor started and empties the folder but for the logs. The session's own
    // programs must be stopped before.
    ~PrivateSession()
    {
        stop(m_wireplumber);
        stop(m_pipewire);
        stop(m_bus);
        for (auto const& entry : fs::directory_iterator(folder())) {
            if (entry.path().filename() != "logs")
                fs::remove_all(entry.path());
        }
    }

    PrivateSession(PrivateSession const&) = delete;
    PrivateSession& operator=(PrivateSession const&) = delete;

    // A bus with none of the system's activatable services, so nothing starts a desktop's programs.
    static void write_bus_config(fs::path const& config, fs::path const& socket)
    {
        std::ofstream(config) << "<busconfig>\n  <type>session</type>\n  <listen>unix:path=" << socket.string()
                              << "</listen>\n  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
                                 "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n    <allow eavesdrop=\"true\"/>\n"
                                 "    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
    }

    static std::optional<fs::path> find_program(std::string const& name)
    {
        if (name.find('/') != std::string::npos)
            return ::access(name.c_str(), X_OK) == 0 ? std::optional<fs::path>(name) : std::nullopt;
        char const* path = std::getenv("PATH");
        std::string paths = path ? path : "/usr/bin:/bin";
        size_t start = 0;
        while (start <= paths.size()) {
            auto const end = std::min(paths.find(':', start), paths.size());
            auto const candidate = fs::path(paths.substr(start, end - start)) / name;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
            start = end + 1;
        }
        return std::nullopt;
    }

    static pid_t spawn(std::vector<std::string> const& arguments, std::string const& log_name)
    {
        std::vector<char*> argv;
        for (auto const& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        auto const log_path = (folder() / "logs" / log_name).string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        pid_t pid = 0;
        int const result = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(result, 0) << "cannot start " << arguments.front();
        return result == 0 ? pid : 0;
    }

    static void stop(pid_t& pid)
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        bool const ended = wait_for([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, std::chrono::seconds(10));
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        pid = 0;
    }

private:
    pid_t m_bus { 0 };
    pid_t m_pipewire { 0 };
    pid_t m_wireplumber { 0 };
};

}
