#pragma once

// Helpers for contract tests that run the stand-in renderer against the hub's code: the stand-in's
// path, a private socket folder per test, environment settings that undo themselves, and running a
// command to its end. For the test's own thread.

#include <common_zox/server.hpp>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zelo_ar_space::testing {

// The stand-in as the build left it (not the bundle copy).
inline std::string const stand_in_path = ZO_STAND_IN_PATH;

// Sets environment variables and puts the previous values back when it goes away. Set them before
// the code under test starts a process: children take the environment of the moment they start.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(ScopedEnvironment const&) = delete;
    ScopedEnvironment& operator=(ScopedEnvironment const&) = delete;
    ~ScopedEnvironment()
    {
        for (auto const& [name, value] : m_previous) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    void set(std::string const& name, std::string const& value)
    {
        remember(name);
        setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(std::string const& name)
    {
        remember(name);
        unsetenv(name.c_str());
    }

private:
    void remember(std::string const& name)
    {
        if (m_previous.contains(name))
            return;
        char const* value = std::getenv(name.c_str());
        m_previous[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }

    std::map<std::string, std::optional<std::string>> m_previous;
};

// A fresh folder for the renderer socket, named in ZELO_ORBYX_SOCKET_DIR while it lives.
class SocketFolder {
public:
    SocketFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zo_ar_space_XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
        m_environment.set(common_zox::socket_dir_variable, m_path.string());
    }
    ~SocketFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    SocketFolder(SocketFolder const&) = delete;
    SocketFolder& operator=(SocketFolder const&) = delete;

    std::filesystem::path const& path() const { return m_path; }
    std::filesystem::path socket() const { return m_path / common_zox::socket_file_name; }

private:
    std::filesystem::path m_path;
    ScopedEnvironment m_environment;
};

// Polls `done` until it holds or `timeout` passes; the final value of `done`.
inline bool eventually(std::function<bool()> const& done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct Outcome {
    int status { -1 };
    std::string output;
};

// Runs `argv` to its end with standard output and standard error together in `output`; kills it
// after `timeout`.
inline Outcome run_to_end(std::vector<std::string> const& argv, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    std::vector<char*> args;
    for (auto const& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int const error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    Outcome outcome;
    if (error != 0) {
        close(pipe_fds[0]);
        outcome.output = "spawn failed: " + std::to_string(error);
        return outcome;
    }
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watch { pipe_fds[0], POLLIN, 0 };
        if (left.count() <= 0 || poll(&watch, 1, static_cast<int>(left.count())) == 0) {
            kill(pid, SIGKILL);
            outcome.output += "\n[killed after the timeout]";
            break;
        }
        char buffer[4096];
        ssize_t const size = read(pipe_fds[0], buffer, sizeof buffer);
        if (size < 0 && errno == EINTR)
            continue;
        if (size <= 0)
            break;
        outcome.output.append(buffer, static_cast<size_t>(size));
    }
    close(pipe_fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    outcome.status = status;
    return outcome;
}

// A launch record the stand-in accepts.
inline std::string const sample_cli_args
    = R"({"monitor":null,"ar_device":"13806","initial_rendering_monitors":[]})";

}
