/*
 * Runs the server script as a child process and deals with it through a pipe, on which the child
 * reports its port, and through files in a temporary folder. The constructor writes a first
 * answer, spawns the child and then waits for the port. From then on answer() replaces answer.json
 * and requests() reads requests.jsonl afresh. The destructor ends the child before it deletes the
 * folder. A port of 0 means that the start failed.
 */
#include "update_server.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zelo_orbyx::tests {

namespace fs = std::filesystem;

namespace {

// Reads the child's "PORT <n>" line, waiting at most `timeout`.
int read_port(int descriptor, std::chrono::milliseconds timeout)
{
    // A pipe may deliver the line in pieces, so they are gathered here until a newline shows up.
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return 0;
        pollfd poll_descriptor { descriptor, POLLIN, 0 };
        // A timeout or an interrupted poll goes back to the top, where the deadline decides
        // whether to give up.
        if (poll(&poll_descriptor, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[64];
        auto count = read(descriptor, buffer, sizeof buffer);
        if (count <= 0)
            return 0;
        line.append(buffer, static_cast<size_t>(count));
    }
    if (!line.starts_with("PORT "))
        return 0;
    // Skips the five characters of "PORT ", so "PORT 8123" gives 8123. Text that is no number
    // gives 0, which the caller takes as a failed start.
    return std::atoi(line.c_str() + 5);
}

}

UpdateServer::UpdateServer(std::string expected_key, Transport transport)
    : m_transport(transport)
{
    std::string pattern = (fs::temp_directory_path() / "zo_update_server_XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    m_directory = pattern;
    // Comes before the spawn, so the answer file exists by the time the child runs.
    answer(200, "{}");

    int pipe_descriptors[2];
    if (pipe(pipe_descriptors) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child performs these in order: the pipe becomes its standard output first, then both
    // original descriptors can go.
    posix_spawn_file_actions_adddup2(&actions, pipe_descriptors[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_descriptors[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_descriptors[1]);

    std::string python = ZO_PYTHON3;
    std::string script = ZO_UPDATE_SERVER_SCRIPT;
    std::string directory = m_directory.string();
    // The array points into the strings above and copies nothing, so they must live until
    // posix_spawn returns.
    std::vector<char*> arguments { python.data(), script.data(), const_cast<char*>("--dir"), directory.data(),
        const_cast<char*>("--key"), expected_key.data() };
    if (transport == Transport::SelfSignedHttps)
        arguments.push_back(const_cast<char*>("--tls"));
    arguments.push_back(nullptr);

    int spawned = posix_spawn(&m_pid, python.c_str(), &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, a child that dies early gives read_port an end of file
    // at once instead of a wait of 30 seconds.
    close(pipe_descriptors[1]);
    if (spawned != 0) {
        // A failed spawn leaves the pid unspecified, so it is set back to the value that the
        // destructor skips.
        m_pid = -1;
        close(pipe_descriptors[0]);
        ADD_FAILURE() << "cannot start " << python;
        return;
    }
    m_port = read_port(pipe_descriptors[0], std::chrono::seconds(30));
    close(pipe_descriptors[0]);
    if (m_port == 0)
        ADD_FAILURE() << "the update server did not start";
}

UpdateServer::~UpdateServer()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        // Waits until the child is gone, trying again after a signal, so that it no longer uses
        // the folder removed below.
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
    }
    if (!m_directory.empty()) {
        std::error_code error;
        fs::remove_all(m_directory, error);
    }
}

std::string UpdateServer::endpoint() const
{
    auto scheme = m_transport == Transport::SelfSignedHttps ? "https" : "http";
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_port) + "/api/versions";
}

void UpdateServer::answer(int status, std::string_view body, double delay_seconds, double drip_seconds)
{
    nlohmann::json answer { { "status", status }, { "body", std::string(body) }, { "delay", delay_seconds }, { "drip", drip_seconds } };
    // Written beside and renamed, so a request never reads half a file.
    auto temporary = m_directory / "answer.json.new";
    // The temporary stream is flushed and closed at the end of this statement, before the rename.
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << answer.dump();
    fs::rename(temporary, m_directory / "answer.json");
}

std::vector<nlohmann::json> UpdateServer::requests() const
{
    std::vector<nlohmann::json> requests;
    // When there is no log yet, the stream fails to open, the loop does not run and the result is
    // empty.
    std::ifstream file(m_directory / "requests.jsonl");
    for (std::string line; std::getline(file, line);)
        requests.push_back(nlohmann::json::parse(line));
    return requests;
}

}
