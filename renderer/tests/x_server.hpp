#pragma once

// A private X server for the renderer's tests: Xorg with the dummy video driver, whose outputs stand
// for monitors (DUMMY0 connected, the rest free), on a display number it picks itself.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zo::renderer::testing {

class XServer {
public:
    XServer()
    {
        char pattern[] = "/tmp/zo_renderer_xorg_XXXXXX";
        m_folder = ::mkdtemp(pattern);
        std::filesystem::create_directory(m_folder / "conf.d");
        std::ofstream(m_folder / "conf.d" / "empty.conf") << "# nothing\n";
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::string const config = ZO_XORG_DUMMY_CONF;
        auto const config_dir = (m_folder / "conf.d").string();
        auto const log = (m_folder / "Xorg.log").string();
        char const* argv[] = { "/usr/lib/xorg/Xorg", "-config", config.c_str(), "-configdir", config_dir.c_str(), "-logfile", log.c_str(),
            "-noreset", "-nolisten", "tcp", "-displayfd", "3", nullptr };
        EXPECT_EQ(::posix_spawn(&m_pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ), 0) << "Xorg with the dummy driver";
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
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
        m_x = XOpenDisplay(m_display.c_str());
        EXPECT_NE(m_x, nullptr) << "no connection to " << m_display;
    }

    ~XServer()
    {
        if (m_x)
            XCloseDisplay(m_x);
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        std::filesystem::remove_all(m_folder);
    }

    std::string const& display() const { return m_display; }
    // The test's own connection.
    ::Display* x() const { return m_x; }

    bool xrandr(std::string const& arguments) const
    {
        auto const command = "DISPLAY=" + m_display + " xrandr " + arguments + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

private:
    std::filesystem::path m_folder;
    pid_t m_pid { -1 };
    std::string m_display;
    ::Display* m_x { nullptr };
};

}
