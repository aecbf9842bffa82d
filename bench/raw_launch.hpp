#pragma once

// What the benchmarks that start the renderer share: the raw launch they hold the hub's against (a
// posix_spawn of the same renderer with the same arguments, and the accept of its connection on a
// plain listening socket), and their arithmetic.

#include <common_zox/server.hpp>

#include <fmt/format.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace zelo_orbyx::bench {

using Clock = std::chrono::steady_clock;

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

inline sockaddr_un address_of(std::string const& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

inline int listen_at(std::string const& path)
{
    ::unlink(path.c_str());
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto const address = address_of(path);
    if (::bind(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        fmt::print(stderr, "listen {}: {}\n", path, std::strerror(errno));
        std::exit(2);
    }
    return fd;
}

// One raw launch: posix_spawn of the renderer with the same arguments, told to use `folder`, and an
// accept of its connection on a plain listening socket.
inline double raw_launch(std::string const& renderer, std::string const& folder, std::string const& arguments)
{
    auto const path = common_zox::socket_path_in(folder);
    int const listening = listen_at(*path);
    std::vector<std::string> environment_text;
    for (char** entry = environ; *entry; ++entry) {
        if (!std::string_view(*entry).starts_with("ZELO_ORBYX_SOCKET_DIR="))
            environment_text.emplace_back(*entry);
    }
    environment_text.push_back("ZELO_ORBYX_SOCKET_DIR=" + folder);
    std::vector<char*> environment;
    for (auto& entry : environment_text)
        environment.push_back(entry.data());
    environment.push_back(nullptr);
    std::string dash = "--";
    std::string json = "--json";
    std::string argument = arguments;
    std::string program = renderer;
    char* argv[] = { program.data(), dash.data(), json.data(), argument.data(), nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    auto const start = Clock::now();
    pid_t pid = -1;
    if (::posix_spawn(&pid, renderer.c_str(), &actions, nullptr, argv, environment.data()) != 0)
        std::exit(2);
    int const connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    double const elapsed = seconds_since(start);

    posix_spawn_file_actions_destroy(&actions);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(connection);
    ::close(listening);
    return elapsed;
}

}
