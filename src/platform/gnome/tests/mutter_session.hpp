#pragma once

// A private GNOME session for the GNOME back end's tests: a session bus of its own (dbus-daemon),
// PipeWire with WirePlumber, and Mutter headless as a Wayland compositor with virtual monitors of
// the sizes asked, all in a temporary runtime folder. Mutter offers ScreenCast only when PipeWire
// runs before it starts, so PipeWire comes first, and a session without it has no ScreenCast.
//
// The test program's own DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR point into that folder from
// the first session on (set once, before the back end starts threads); every later session of the
// program uses the same folder and addresses.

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

namespace zelo_orbyx::platform::gnome::testing {

namespace fs = std::filesystem;

// The virtual monitors Mutter starts with, and whether PipeWire runs.
struct SessionOptions {
    std::vector<std::string> monitors { "1920x1080", "1280x720" };
    bool pipewire { true };
};

class MutterSession {
public:
    using Options = SessionOptions;

    // Why the session cannot run on this machine (a program missing), or nothing.
    static std::optional<std::string> unavailable()
    {
        for (char const* program : { "dbus-daemon", "pipewire", "wireplumber", "mutter" }) {
            if (!find_program(program))
                return std::string(program) + " is not installed (bash scripts/setup.sh --test installs it)";
        }
        return std::nullopt;
    }

    explicit MutterSession(Options options = {})
        : m_options(std::move(options))
    {
        prepare_folder();
        m_bus = spawn({ "dbus-daemon", "--nofork", "--config-file=" + (folder() / "bus.conf").string() }, "dbus.log");
        EXPECT_TRUE(wait_for([&] { return fs::exists(folder() / "bus"); })) << "dbus-daemon made no socket";
        if (m_options.pipewire) {
            m_pipewire = spawn({ "pipewire" }, "pipewire.log");
            EXPECT_TRUE(wait_for([&] { return fs::exists(folder() / "pipewire-0"); })) << "PipeWire made no socket";
            m_wireplumber = spawn({ "wireplumber" }, "wireplumber.log");
        }
        start_mutter();
    }

    ~MutterSession()
    {
        stop_mutter();
        stop(m_wireplumber);
        stop(m_pipewire);
        stop(m_bus);
        for (auto const& entry : fs::directory_iterator(folder())) {
            if (entry.path().filename() != "logs")
                fs::remove_all(entry.path());
        }
    }

    MutterSession(MutterSession const&) = delete;
    MutterSession& operator=(MutterSession const&) = delete;

    // Mutter has its DisplayConfig (and ScreenCast, with PipeWire) on the bus.
    bool ready() const { return m_ready; }

    void restart_mutter()
    {
        stop_mutter();
        start_mutter();
    }

    void stop_mutter()
    {
        stop(m_mutter);
        m_ready = false;
    }

    // The text of one of the session's logs, for a failure's message.
    static std::string log(std::string const& name)
    {
        std::ifstream in(folder() / "logs" / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static fs::path const& folder()
    {
        // Never freed: the folder goes at exit, after static objects would be gone.
        static fs::path const* const made = [] {
            std::string pattern = (fs::temp_directory_path() / "zo_mutter.XXXXXX").string();
            fs::path root = ::mkdtemp(pattern.data());
            ::chmod(root.c_str(), 0700);
            setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
            setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "bus").string()).c_str(), 1);
            // Mutter and WirePlumber keep their settings and state here, never in the user's folders,
            // and GSettings in memory, without a dconf service.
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

private:
    static std::optional<fs::path> find_program(std::string const& name)
    {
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

    void prepare_folder()
    {
        fs::create_directories(folder() / "logs");
        for (char const* variable : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME" })
            fs::create_directories(std::getenv(variable));
        // A bus with none of the system's activatable services, so nothing starts a desktop's programs.
        std::ofstream(folder() / "bus.conf") << "<busconfig>\n  <type>session</type>\n  <listen>unix:path=" << (folder() / "bus").string()
                                             << "</listen>\n  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
                                                "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n    <allow eavesdrop=\"true\"/>\n"
                                                "    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
    }

    pid_t spawn(std::vector<std::string> const& arguments, std::string const& log_name)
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

    static bool has_owner(GDBusConnection* bus, char const* name)
    {
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        gboolean owned = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        return owned;
    }

    void start_mutter()
    {
        std::vector<std::string> arguments { "mutter", "--headless", "--wayland", "--no-x11", "--wayland-display=zo-test-wayland" };
        for (auto const& size : m_options.monitors) {
            arguments.push_back("--virtual-monitor");
            arguments.push_back(size);
        }
        m_mutter = spawn(arguments, "mutter.log");
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(std::getenv("DBUS_SESSION_BUS_ADDRESS"),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION), nullptr, nullptr,
            nullptr);
        m_ready = bus && wait_for([&] {
            return has_owner(bus, "org.gnome.Mutter.DisplayConfig") && (!m_options.pipewire || has_owner(bus, "org.gnome.Mutter.ScreenCast"));
        });
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        EXPECT_TRUE(m_ready) << "Mutter did not come up:\n" << log("mutter.log");
    }

    Options m_options;
    pid_t m_bus { 0 };
    pid_t m_pipewire { 0 };
    pid_t m_wireplumber { 0 };
    pid_t m_mutter { 0 };
    bool m_ready { false };
};

}
