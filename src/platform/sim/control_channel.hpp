#pragma once

// The simulator's control channel: a Unix-domain stream socket on which each line is one JSON
// command and gets one JSON reply line (script.hpp). It serves clients on its own thread.
//
// Only the user who runs the hub can reach it: the socket lives in a folder that must belong to that
// user and be closed to everyone else (mode 0700; it is made so when it does not exist), the socket
// itself is mode 0600, and a client of another user is turned away.

#include <platform/sim/sim_machine.hpp>

#include <zo/result.hpp>

#include <filesystem>
#include <memory>
#include <thread>

namespace zelo_orbyx::platform::sim {

class ControlChannel {
public:
    [[nodiscard]] static zo::Result<std::unique_ptr<ControlChannel>> start(
        std::shared_ptr<SimMachine> machine, std::filesystem::path socket_path);
    // Stops serving, closes every connection and removes the socket file.
    ~ControlChannel();
    ControlChannel(ControlChannel const&) = delete;
    ControlChannel& operator=(ControlChannel const&) = delete;

    std::filesystem::path const& socket_path() const { return m_path; }

private:
    ControlChannel(std::shared_ptr<SimMachine>, std::filesystem::path, int listener, int wake_read, int wake_write);
    void serve();

    std::shared_ptr<SimMachine> m_machine;
    std::filesystem::path m_path;
    int m_listener;
    int m_wake_read;
    int m_wake_write;
    std::thread m_thread;
};

}
