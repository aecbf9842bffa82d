#pragma once

// A private X server for the tests of the X11 back end and of the renderer: Xorg with the dummy video
// driver (the conf file beside this header), whose sixteen outputs stand for monitors (DUMMY0
// connected, the rest free), started on a display number it picks itself. DISPLAY points at it while
// it runs. Keys and clicks are the user's, made through XTest.

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zo::testing {

class XServer {
public:
    XServer()
    {
        char pattern[] = "/tmp/zo_xorg_XXXXXX";
        m_folder = ::mkdtemp(pattern);
        std::filesystem::create_directory(m_folder / "conf.d");
        std::ofstream(m_folder / "conf.d" / "empty.conf") << "# nothing\n";
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
        // Its banner and log lines go to its log file, not into the test's output.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::string const config = ZO_XORG_DUMMY_CONF;
        auto const config_dir = (m_folder / "conf.d").string();
        auto const log = (m_folder / "Xorg.log").string();
        char const* argv[] = { "/usr/lib/xorg/Xorg", "-config", config.c_str(), "-configdir", config_dir.c_str(), "-logfile", log.c_str(),
            "-noreset", "-nolisten", "tcp", "-displayfd", "3", nullptr };
        EXPECT_EQ(::posix_spawn(&m_pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ), 0) << "Xorg with the dummy driver";
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        // The server writes its display number once it takes connections.
        std::string number;
        pollfd watch { ready[0], POLLIN, 0 };
        while (::poll(&watch, 1, 10000) > 0) {
            char c;
            if (::read(ready[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        ::close(ready[0]);
        EXPECT_FALSE(number.empty()) << "Xorg did not start; see " << log;
        m_display = ":" + number;
        if (char const* previous = std::getenv("DISPLAY"))
            m_previous_display = previous;
        ::setenv("DISPLAY", m_display.c_str(), 1);
    }

    ~XServer()
    {
        if (m_x)
            XCloseDisplay(m_x);
        if (m_previous_display)
            ::setenv("DISPLAY", m_previous_display->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        std::filesystem::remove_all(m_folder);
    }

    std::string const& display() const { return m_display; }

    // A connection of the test's own, opened on first use and closed with the server.
    ::Display* x() const
    {
        if (!m_x)
            m_x = XOpenDisplay(m_display.c_str());
        return m_x;
    }

    // Runs xrandr against this server; true when it succeeded.
    bool xrandr(std::string const& arguments) const
    {
        auto const command = "DISPLAY=" + m_display + " xrandr " + arguments + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

    // Turns the next free output into a monitor of that size at (x, 0), as a monitor plugged in.
    bool plug(int x, int width, int height)
    {
        auto const output = "DUMMY" + std::to_string(++m_plugged);
        auto const mode = "zo-test-" + std::to_string(m_plugged);
        int const htotal = width + 160;
        int const vtotal = height + 30;
        auto const clock = static_cast<double>(htotal) * vtotal * 60 / 1e6;
        auto const modeline = std::to_string(clock) + " " + std::to_string(width) + " " + std::to_string(width + 48) + " "
            + std::to_string(width + 80) + " " + std::to_string(htotal) + " " + std::to_string(height) + " " + std::to_string(height + 3)
            + " " + std::to_string(height + 8) + " " + std::to_string(vtotal);
        return xrandr("--newmode " + mode + " " + modeline) && xrandr("--addmode " + output + " " + mode)
            && xrandr("--output " + output + " --mode " + mode + " --pos " + std::to_string(x) + "x0");
    }

    // Gives an output an EDID property, as a monitor sends one; the output must be enabled.
    bool set_edid(std::string const& output, std::vector<uint8_t> const& edid) const
    {
        ::Display* x = XOpenDisplay(m_display.c_str());
        if (!x)
            return false;
        bool done = false;
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(x, DefaultRootWindow(x));
        for (int i = 0; resources && i < resources->noutput; ++i) {
            XRROutputInfo* info = XRRGetOutputInfo(x, resources, resources->outputs[i]);
            if (info && output == std::string(info->name, static_cast<size_t>(info->nameLen))) {
                XRRChangeOutputProperty(x, resources->outputs[i], XInternAtom(x, "EDID", False), XA_INTEGER, 8, PropModeReplace,
                    edid.data(), static_cast<int>(edid.size()));
                done = true;
            }
            if (info)
                XRRFreeOutputInfo(info);
        }
        if (resources)
            XRRFreeScreenResources(resources);
        XSync(x, False);
        XCloseDisplay(x);
        return done;
    }

    // Presses the keys in order and releases them in the opposite order, as a user types a combination.
    void type(std::vector<KeySym> const& keys) const
    {
        with_connection([&](::Display* x) {
            for (auto key : keys)
                XTestFakeKeyEvent(x, XKeysymToKeycode(x, key), True, CurrentTime);
            for (auto key = keys.rbegin(); key != keys.rend(); ++key)
                XTestFakeKeyEvent(x, XKeysymToKeycode(x, *key), False, CurrentTime);
        });
    }

    // A mouse button (X numbers them: 1 left, 2 middle, 3 right) pressed and let go, or only one of
    // the two.
    void click(unsigned button) const
    {
        press_button(button, true);
        press_button(button, false);
    }
    void press_button(unsigned button, bool down) const
    {
        with_connection([&](::Display* x) { XTestFakeButtonEvent(x, button, down ? True : False, CurrentTime); });
    }

    // Sets the locked modifiers (LockMask for Caps Lock, Mod2Mask for Num Lock) as the lock keys would.
    void lock_modifiers(unsigned mask) const
    {
        with_connection([&](::Display* x) { XkbLockModifiers(x, XkbUseCoreKbd, LockMask | Mod2Mask, mask); });
    }

private:
    template<typename Action>
    void with_connection(Action const& action) const
    {
        ::Display* x = XOpenDisplay(m_display.c_str());
        ASSERT_NE(x, nullptr) << "no connection to " << m_display;
        action(x);
        XSync(x, False);
        XCloseDisplay(x);
    }

    std::filesystem::path m_folder;
    pid_t m_pid { -1 };
    std::string m_display;
    std::optional<std::string> m_previous_display;
    int m_plugged { 0 };
    mutable ::Display* m_x { nullptr };
};

}
