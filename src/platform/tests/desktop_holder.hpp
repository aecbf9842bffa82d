#pragma once

// Runs the virtual desktop holder (virtual_desktop_holder.cpp) for the tests that kill a hub: it
// makes one desktop and then waits, and is killed with SIGKILL when the test ends, whatever happens.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zelo_orbyx::platform::linux_common::testing {

class DesktopHolder {
public:
    // Starts the holder with `back_end` ("gnome", "kde") and reads until it says its desktop's id.
    DesktopHolder(char const* holder, char const* back_end)
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char const* argv[] = { holder, back_end, nullptr };
        EXPECT_EQ(::posix_spawn(&m_pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The holder's log lines come first, then "id <id>".
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1) {
            if (c != '\n') {
                line += c;
                continue;
            }
            if (line.starts_with("id "))
                break;
            m_said += line + "\n";
            line.clear();
        }
        ::close(out[0]);
        m_id = line.starts_with("id ") ? static_cast<uint32_t>(std::strtoul(line.c_str() + 3, nullptr, 10)) : 0;
        if (!m_id)
            m_said += line;
    }

    ~DesktopHolder() { kill(); }
    DesktopHolder(DesktopHolder const&) = delete;
    DesktopHolder& operator=(DesktopHolder const&) = delete;

    // The desktop's id; 0 when the holder made none (said() tells why).
    uint32_t id() const { return m_id; }
    std::string const& said() const { return m_said; }

    void kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = 0;
        }
    }

private:
    pid_t m_pid { 0 };
    uint32_t m_id { 0 };
    std::string m_said;
};

}
