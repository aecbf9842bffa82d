#pragma once

// A private KDE Plasma session for the KDE back end's tests: PipeWire with WirePlumber, and KWin with
// two 1920 x 1080 outputs on a session bus of its own (linux/tests/private_session.hpp). KWin serves
// KDE's global shortcut service on that bus.
//
// KWin runs on its virtual back end (headless), which has no virtual outputs to make on request:
// KWin 5.27 makes them on its DRM back end only (its nested back end needs a DRM render node too). A
// session refuses them with "Could not find output"; the tests of the outputs made run against a
// stand-in for that part of KWin (kwin_stand_in.hpp).
//
// The installed kwin_wayland carries file capabilities that some sandboxes refuse to run; the session
// runs a copy of it, which has none. KWin grants its restricted globals (the screencast global, fake
// input) to programs whose installed desktop entry lists them: a granted session installs one for the
// test program into its private XDG_DATA_HOME, as the hub's package installs its own.

#include <platform/linux/tests/private_session.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <cstdio>
#include <optional>
#include <string>

namespace zelo_orbyx::platform::kde::testing {

namespace fs = std::filesystem;

inline constexpr char const* installed_kwin = "/usr/bin/kwin_wayland";
inline constexpr char const* kwin_socket = "zo-test-kwin";

struct KwinOptions {
    // Whether the test program's desktop entry asks for KWin's restricted globals.
    bool granted { true };
    // More launcher entries, by file name, for other programs the test starts.
    std::map<std::string, std::string> entries;
};

class KwinSession : public linux_common::testing::PrivateSession {
public:
    using Options = KwinOptions;

    static std::optional<std::string> unavailable()
    {
        if (!fs::exists(installed_kwin))
            return std::string("kwin_wayland is not installed (bash scripts/setup.sh --test installs it)");
        return missing({ "dbus-daemon", "pipewire", "wireplumber" });
    }

    explicit KwinSession(Options options = {})
        : PrivateSession(true)
    {
        auto const kwin = folder() / "kwin_wayland";
        fs::copy_file(installed_kwin, kwin, fs::copy_options::overwrite_existing);
        fs::permissions(kwin, fs::perms::owner_all);
        write_entries(options);
        setenv("WAYLAND_DISPLAY", kwin_socket, 1);
        // A script's print() is a debug line of KWin's scripting.
        setenv("QT_LOGGING_RULES", "kwin_scripting.debug=true", 1);
        start_kwin(2);
    }

    ~KwinSession()
    {
        resume();
        stop(m_kwin);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_LOGGING_RULES");
    }

    bool ready() const { return m_ready; }

    // KWin stopped as a debugger or an overloaded machine stops it: its sockets stay open and
    // nothing answers.
    void pause() { ::kill(m_kwin, SIGSTOP); }
    void resume()
    {
        if (m_kwin > 0)
            ::kill(m_kwin, SIGCONT);
    }

    // KWin gone at once, as a crash ends it: its clients' connections end and its names leave the bus.
    void kill()
    {
        ::kill(m_kwin, SIGKILL);
        ::waitpid(m_kwin, nullptr, 0);
        m_kwin = 0;
        EXPECT_TRUE(wait_for([] { return !has_owner("org.kde.KWin") && !has_owner("org.kde.kglobalaccel"); }));
    }

    // KWin started again on the same socket, with `outputs` outputs this time.
    void restart(int outputs)
    {
        if (m_kwin > 0)
            kill();
        start_kwin(outputs);
    }

    // KWin's own account of its outputs (org.kde.KWin's supportInformation), for checks that must not
    // go through the back end.
    static std::string support_information()
    {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus)
            return {};
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.kde.KWin", "/KWin", "org.kde.KWin", "supportInformation", nullptr,
            G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        g_object_unref(bus);
        if (!reply)
            return {};
        char const* text = nullptr;
        g_variant_get(reply, "(&s)", &text);
        std::string copy = text;
        g_variant_unref(reply);
        return copy;
    }

    // What KWin alone knows, such as where the pointer is: `expression` evaluated by a script KWin runs,
    // which prints it into KWin's log.
    static std::optional<std::string> evaluate(std::string const& expression)
    {
        static int scripts = 0;
        std::string const name = "zo_probe_" + std::to_string(++scripts);
        auto const path = folder() / (name + ".js");
        std::ofstream(path) << "print(\"" << name << " \" + (" << expression << "));\n";
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus)
            return std::nullopt;
        auto const call = [&](char const* method, GVariant* arguments) {
            GVariant* reply = g_dbus_connection_call_sync(bus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", method, arguments, nullptr,
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (reply)
                g_variant_unref(reply);
            return reply != nullptr;
        };
        std::optional<std::string> value;
        if (call("loadScript", g_variant_new("(ss)", path.c_str(), name.c_str())) && call("start", nullptr)) {
            std::string const marker = "js: " + name + " ";
            wait_for([&] {
                auto const text = log("kwin.log");
                auto const at = text.find(marker);
                if (at != std::string::npos)
                    value = text.substr(at + marker.size(), text.find('\n', at) - at - marker.size());
                return value.has_value();
            }, std::chrono::seconds(5));
        }
        call("unloadScript", g_variant_new("(s)", name.c_str()));
        g_object_unref(bus);
        return value;
    }

    // Where KWin has the pointer, in its logical space.
    static std::optional<std::pair<int, int>> pointer()
    {
        auto const text = evaluate("workspace.cursorPos.x + ' ' + workspace.cursorPos.y");
        int x = 0;
        int y = 0;
        if (!text || std::sscanf(text->c_str(), "%d %d", &x, &y) != 2)
            return std::nullopt;
        return std::pair(x, y);
    }

private:
    void start_kwin(int outputs)
    {
        auto const kwin = folder() / "kwin_wayland";
        m_kwin = spawn({ kwin.string(), "--virtual", "--width", "1920", "--height", "1080", "--output-count", std::to_string(outputs), "--socket", kwin_socket },
            "kwin.log");
        // KWin takes its own name on the bus (whose supportInformation the tests read) after the shortcut
        // service's.
        m_ready = wait_for([&] { return fs::exists(folder() / kwin_socket) && has_owner("org.kde.kglobalaccel") && has_owner("org.kde.KWin"); });
        EXPECT_TRUE(m_ready) << "KWin did not come up:\n" << log("kwin.log");
    }

    // KWin reads the entries when a client first asks for a restricted global, and caches them in
    // XDG_CACHE_HOME: the cache goes with the entry, so a session without it grants nothing.
    static void write_entries(Options const& options)
    {
        auto const applications = fs::path(std::getenv("XDG_DATA_HOME")) / "applications";
        fs::remove_all(applications);
        fs::create_directories(applications);
        for (auto const& cached : fs::directory_iterator(std::getenv("XDG_CACHE_HOME"))) {
            if (cached.path().filename().string().starts_with("ksycoca"))
                fs::remove(cached.path());
        }
        for (auto const& [name, text] : options.entries)
            std::ofstream(applications / name) << text;
        if (options.granted) {
            std::ofstream(applications / "org.zeloorbyx.Test.desktop")
                << "[Desktop Entry]\nType=Application\nName=Zelo Orbyx tests\nExec=" << fs::canonical("/proc/self/exe").string()
                << "\nX-KDE-Wayland-Interfaces=zkde_screencast_unstable_v1,org_kde_kwin_fake_input\n";
        }
    }

    pid_t m_kwin { 0 };
    bool m_ready { false };
};

}
