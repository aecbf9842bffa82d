#include <platform/sim/control_channel.hpp>
#include <platform/sim/script.hpp>
#include <platform/sim/socket_os.hpp>

#include <zo/log.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace zelo_orbyx::platform::sim {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::platform::sim::control_channel";
// A command line longer than this ends the connection: no command needs more.
constexpr size_t line_limit = 64 * 1024;
constexpr size_t client_limit = 8;

std::string errno_text() { return std::strerror(errno); }

zo::Error os_error(std::string_view what) { return zo::make_error(fmt::format("sim: {}: {}", what, errno_text())); }

void close_fd(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

// The folder must be a real directory of ours that nobody else can enter; a missing one is made so.
zo::Result<void> check_private_folder(std::filesystem::path const& folder)
{
    struct stat info { };
    if (::lstat(folder.c_str(), &info) != 0) {
        if (errno != ENOENT)
            return os_error(fmt::format("cannot inspect the control folder {}", folder.string()));
        if (::mkdir(folder.c_str(), 0700) != 0)
            return os_error(fmt::format("cannot make the control folder {}", folder.string()));
        if (::lstat(folder.c_str(), &info) != 0)
            return os_error(fmt::format("cannot inspect the control folder {}", folder.string()));
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return zo::make_error(fmt::format(
            "sim: the control folder {} must be a directory that belongs to you and is closed to others (mode 0700)",
            folder.string()));
    return {};
}

bool write_all(int fd, std::string const& text)
{
    size_t done = 0;
    while (done < text.size()) {
        auto const written = send_without_signal(fd, text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

struct Client {
    int fd { -1 };
    std::string pending;
};

}

zo::Result<std::unique_ptr<ControlChannel>> ControlChannel::start(std::shared_ptr<SimMachine> machine, std::filesystem::path socket_path)
{
    if (socket_path.empty() || !socket_path.has_filename())
        return zo::make_error(fmt::format("sim: \"{}\" is not a socket path", socket_path.string()));
    socket_path = std::filesystem::absolute(socket_path);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (socket_path.native().size() >= sizeof(address.sun_path))
        return zo::make_error(fmt::format("sim: the control socket path {} is too long", socket_path.string()));
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.native().size() + 1);

    if (auto folder = check_private_folder(socket_path.parent_path()); !folder)
        return folder.error();

    // A socket left behind by an earlier run is replaced; anything else at the path is left alone.
    struct stat existing { };
    if (::lstat(socket_path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode) || existing.st_uid != ::geteuid())
            return zo::make_error(fmt::format("sim: {} exists and is not a socket of yours", socket_path.string()));
        ::unlink(socket_path.c_str());
    }

    int const listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (listener < 0)
        return os_error("cannot make the control socket");
    ::fcntl(listener, F_SETFD, FD_CLOEXEC);
    if (::bind(listener, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) {
        auto error = os_error(fmt::format("cannot bind the control socket {}", socket_path.string()));
        close_fd(listener);
        return error;
    }
    if (::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listener, 8) != 0) {
        auto error = os_error(fmt::format("cannot listen on {}", socket_path.string()));
        close_fd(listener);
        ::unlink(socket_path.c_str());
        return error;
    }
    int wake[2];
    if (::pipe(wake) != 0) {
        auto error = os_error("cannot make the control channel's wake pipe");
        close_fd(listener);
        ::unlink(socket_path.c_str());
        return error;
    }
    ::fcntl(wake[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(wake[1], F_SETFD, FD_CLOEXEC);
    std::unique_ptr<ControlChannel> channel(new ControlChannel(std::move(machine), socket_path, listener, wake[0], wake[1]));
    zo::log::info(log_target, "Simulator control channel on {}", channel->m_path.string());
    return channel;
}

ControlChannel::ControlChannel(std::shared_ptr<SimMachine> machine, std::filesystem::path path, int listener, int wake_read, int wake_write)
    : m_machine(std::move(machine))
    , m_path(std::move(path))
    , m_listener(listener)
    , m_wake_read(wake_read)
    , m_wake_write(wake_write)
{
    m_thread = std::thread([this] { serve(); });
}

ControlChannel::~ControlChannel()
{
    char const stop = 's';
    while (::write(m_wake_write, &stop, 1) < 0 && errno == EINTR) { }
    m_thread.join();
    close_fd(m_listener);
    close_fd(m_wake_read);
    close_fd(m_wake_write);
    ::unlink(m_path.c_str());
}

void ControlChannel::serve()
{
    std::vector<Client> clients;
    for (;;) {
        std::vector<pollfd> watched;
        watched.push_back({ m_wake_read, POLLIN, 0 });
        watched.push_back({ m_listener, POLLIN, 0 });
        for (auto const& client : clients)
            watched.push_back({ client.fd, POLLIN, 0 });
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            zo::log::error(log_target, "Simulator control channel stopped: {}", errno_text());
            break;
        }
        if (watched[0].revents)
            break;

        std::vector<Client> still_open;
        for (size_t i = 0; i < clients.size(); ++i) {
            auto& client = clients[i];
            auto const events = watched[i + 2].revents;
            bool keep = true;
            if (events & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[4096];
                auto const got = ::recv(client.fd, buffer, sizeof buffer, 0);
                if (got < 0 && errno == EINTR) {
                    still_open.push_back(client);
                    continue;
                }
                if (got <= 0) {
                    keep = false;
                } else {
                    client.pending.append(buffer, static_cast<size_t>(got));
                    size_t line_end;
                    while (keep && (line_end = client.pending.find('\n')) != std::string::npos) {
                        auto line = client.pending.substr(0, line_end);
                        client.pending.erase(0, line_end + 1);
                        if (!line.empty() && line.back() == '\r')
                            line.pop_back();
                        if (line.find_first_not_of(" \t") == std::string::npos)
                            continue;
                        keep = write_all(client.fd, run_command_line(*m_machine, line) + "\n");
                    }
                    if (keep && client.pending.size() > line_limit) {
                        write_all(client.fd, R"({"ok":false,"error":"the command line is too long"})" "\n");
                        keep = false;
                    }
                }
            }
            if (keep)
                still_open.push_back(std::move(client));
            else
                close_fd(client.fd);
        }
        clients = std::move(still_open);

        if (watched[1].revents & POLLIN) {
            int const fd = ::accept(m_listener, nullptr, nullptr);
            if (fd >= 0) {
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
                // A client that stops reading its replies is dropped instead of stalling the channel.
                timeval const patience { 2, 0 };
                ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
                auto const peer = peer_user_id(fd);
                if (!peer || *peer != ::geteuid()) {
                    zo::log::warn(log_target, "Simulator control channel turned away a client of another user");
                    close_fd(fd);
                } else if (clients.size() >= client_limit) {
                    write_all(fd, R"({"ok":false,"error":"too many clients"})" "\n");
                    close_fd(fd);
                } else {
                    clients.push_back(Client { fd, {} });
                }
            }
        }
    }
    for (auto const& client : clients)
        close_fd(client.fd);
}

}
