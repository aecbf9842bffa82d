#pragma once

// A private GNOME session for the GNOME back end's tests: PipeWire with WirePlumber, and Mutter
// headless as a Wayland compositor with virtual monitors of the sizes asked, on a session bus of its
// own (linux/tests/private_session.hpp). Mutter offers ScreenCast only when PipeWire runs before it
// starts, so PipeWire comes first, and a session without it has no ScreenCast.

#include <platform/linux/tests/private_session.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelo_orbyx::platform::gnome::testing {

namespace fs = std::filesystem;

// The virtual monitors Mutter starts with, and whether PipeWire runs.
struct SessionOptions {
    std::vector<std::string> monitors { "1920x1080", "1280x720" };
    bool pipewire { true };
};

class MutterSession : public linux_common::testing::PrivateSession {
public:
    using Options = SessionOptions;

    // Why the session cannot run on this machine (a program missing), or nothing.
    static std::optional<std::string> unavailable() { return missing({ "dbus-daemon", "pipewire", "wireplumber", "mutter" }); }

    explicit MutterSession(Options options = {})
        : PrivateSession(options.pipewire)
        , m_options(std::move(options))
    {
        start_mutter();
    }

    ~MutterSession() { stop_mutter(); }

    // Mutter has its DisplayConfig (and ScreenCast, with PipeWire) on the bus.
    bool ready() const { return m_ready; }

    void restart_mutter()
    {
        stop_mutter();
        start_mutter();
    }

    void stop_mutter()
    {
        resume_mutter();
        stop(m_mutter);
        m_ready = false;
    }

    // Stops Mutter where it is (SIGSTOP), as a compositor that hangs: it keeps its names on the bus
    // and answers nothing until resumed.
    void pause_mutter()
    {
        if (m_mutter > 0)
            ::kill(m_mutter, SIGSTOP);
    }
    void resume_mutter()
    {
        if (m_mutter > 0)
            ::kill(m_mutter, SIGCONT);
    }

private:
    void start_mutter()
    {
        std::vector<std::string> arguments { "mutter", "--headless", "--wayland", "--no-x11", "--wayland-display=zo-test-wayland" };
        for (auto const& size : m_options.monitors) {
            arguments.push_back("--virtual-monitor");
            arguments.push_back(size);
        }
        m_mutter = spawn(arguments, "mutter.log");
        m_ready = wait_for([&] {
            return has_owner("org.gnome.Mutter.DisplayConfig") && (!m_options.pipewire || has_owner("org.gnome.Mutter.ScreenCast"));
        });
        EXPECT_TRUE(m_ready) << "Mutter did not come up:\n" << log("mutter.log");
    }

    Options m_options;
    pid_t m_mutter { 0 };
    bool m_ready { false };
};

}
