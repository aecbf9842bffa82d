#pragma once

// The simulator's control channel: a Unix-domain stream socket on which each line is one JSON
// command and gets one JSON reply line (script.hpp). It is served by the owner-only socket server on
// the io_context it is given, so a client that stops reading its replies is dropped after a while
// and never holds up the others.
//
// Only the user who runs the hub can reach it: the socket lives in a folder that must belong to that
// user and be closed to everyone else (mode 0700; it is made so when it does not exist), the socket
// itself is mode 0600, and a client of another user is turned away.

#include <platform/sim/sim_machine.hpp>

#include <system/local_server.hpp>

#include <zo/result.hpp>

#include <asio/io_context.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace zelo_orbyx::platform::sim {

class ControlChannel {
public:
    // `io` must outlive the channel.
    [[nodiscard]] static zo::Result<std::unique_ptr<ControlChannel>> start(
        std::shared_ptr<SimMachine> machine, std::filesystem::path socket_path, asio::io_context& io);
    // Stops serving, closes every connection and removes the socket file.
    ~ControlChannel();
    ControlChannel(ControlChannel const&) = delete;
    ControlChannel& operator=(ControlChannel const&) = delete;

    std::filesystem::path const& socket_path() const { return m_server->path(); }

    struct Clients;

private:
    ControlChannel(std::shared_ptr<zo::net::LocalServer>, std::shared_ptr<Clients>);

    std::shared_ptr<zo::net::LocalServer> m_server;
    std::shared_ptr<Clients> m_clients;
};

}
