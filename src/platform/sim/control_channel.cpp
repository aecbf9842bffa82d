#include <platform/sim/control_channel.hpp>
#include <platform/sim/script.hpp>

#include <zo/log.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace zelo_orbyx::platform::sim {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::platform::sim::control_channel";
// A command line longer than this ends the connection: no command needs more.
constexpr size_t line_limit = 64 * 1024;
constexpr size_t client_limit = 8;
// A client that does not take its replies within this is dropped.
constexpr std::chrono::milliseconds reply_patience { 2000 };

using zo::net::LocalConnection;

}

// The open connections, so that the channel can close them when it stops.
struct ControlChannel::Clients {
    std::mutex mutex;
    std::vector<std::weak_ptr<LocalConnection>> open;
    bool stopped { false };

    // False when the channel has stopped or has as many clients as it serves.
    bool add(std::shared_ptr<LocalConnection> const& connection)
    {
        std::lock_guard lock(mutex);
        std::erase_if(open, [](auto const& client) { return client.expired(); });
        if (stopped || open.size() >= client_limit)
            return false;
        open.push_back(connection);
        return true;
    }
};

namespace {

// Reads command lines, runs each complete one and writes its replies before reading on: one client's
// commands are answered in order, and a client that does not read its replies stops only itself.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(std::shared_ptr<LocalConnection> connection, std::shared_ptr<SimMachine> machine)
        : m_connection(std::move(connection))
        , m_machine(std::move(machine))
    {
    }

    void read()
    {
        m_connection->read_some([self = shared_from_this()](std::error_code error, std::string_view bytes) {
            if (!error)
                self->take(bytes);
        });
    }

private:
    void take(std::string_view bytes)
    {
        m_pending.append(bytes);
        std::string replies;
        size_t line_end;
        while ((line_end = m_pending.find('\n')) != std::string::npos) {
            auto line = m_pending.substr(0, line_end);
            m_pending.erase(0, line_end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.find_first_not_of(" \t") == std::string::npos)
                continue;
            replies += run_command_line(*m_machine, line) + "\n";
        }
        bool const overlong = m_pending.size() > line_limit;
        if (overlong)
            replies += R"({"ok":false,"error":"the command line is too long"})" "\n";
        if (replies.empty()) {
            read();
            return;
        }
        m_connection->write(std::move(replies), reply_patience, [self = shared_from_this(), overlong](std::error_code error) {
            if (error || overlong)
                self->m_connection->close();
            else
                self->read();
        });
    }

    std::shared_ptr<LocalConnection> m_connection;
    std::shared_ptr<SimMachine> m_machine;
    std::string m_pending;
};

}

zo::Result<std::unique_ptr<ControlChannel>> ControlChannel::start(std::shared_ptr<SimMachine> machine, std::filesystem::path socket_path, asio::io_context& io)
{
    auto clients = std::make_shared<Clients>();
    auto on_connection = [machine, clients](std::shared_ptr<LocalConnection> connection) {
        if (!clients->add(connection)) {
            connection->write(R"({"ok":false,"error":"too many clients"})" "\n", reply_patience,
                [connection](std::error_code) { connection->close(); });
            return;
        }
        std::make_shared<Session>(std::move(connection), machine)->read();
    };
    auto server = zo::net::LocalServer::listen(io, std::move(socket_path),
        { .folder = zo::net::SocketFolder::Private, .log_target = std::string(log_target) }, std::move(on_connection));
    if (!server)
        return zo::make_error(fmt::format("sim: control channel: {}", server.error().message));
    std::unique_ptr<ControlChannel> channel(new ControlChannel(std::move(*server), std::move(clients)));
    zo::log::info(log_target, "Simulator control channel on {}", channel->socket_path().string());
    return channel;
}

ControlChannel::ControlChannel(std::shared_ptr<zo::net::LocalServer> server, std::shared_ptr<Clients> clients)
    : m_server(std::move(server))
    , m_clients(std::move(clients))
{
}

ControlChannel::~ControlChannel()
{
    m_server->close();
    std::lock_guard lock(m_clients->mutex);
    m_clients->stopped = true;
    for (auto const& client : m_clients->open) {
        if (auto connection = client.lock())
            connection->close();
    }
}

}
