#include <services/ar_space_peer.hpp>
#include <services/ar_space_service.hpp>

#include <assets.hpp>
#include <utils/os_error.hpp>
#include <utils/path_resolver.hpp>

#include <common_zox/json.hpp>
#include <common_zox/server.hpp>

#include <zo/log.hpp>

#include <asio/local/stream_protocol.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>

namespace zelo_orbyx::services {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::services::ar_space_service";

using common_zox::ClientMessage;
using common_zox::ServerMessage;
using Listener = zo::runtime::Slot<ClientMessageSender>;

void ignore_broken_pipe_signal()
{
    // A write to a renderer that has gone must come back as EPIPE, not end the hub.
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        sigaction(SIGPIPE, &action, nullptr);
    });
}

void post(Listener const& listener, ClientMessage message)
{
    auto sender = listener.lock();
    sender->send(message);
}

}

namespace detail {

// The sending half of one renderer connection: its own descriptor onto the socket. Dropping it
// closes the connection for writing, so the renderer sees the end of the hub's stream.
class WriteHalf {
public:
    explicit WriteHalf(int fd)
        : m_fd(fd)
    {
    }
    ~WriteHalf()
    {
        ::shutdown(m_fd, SHUT_WR);
        ::close(m_fd);
    }
    WriteHalf(WriteHalf const&) = delete;
    WriteHalf& operator=(WriteHalf const&) = delete;

    // Writes every byte or fails. A renderer that stops reading fills the socket buffer; then the
    // write gives up at `timeout`. If part of the message went out, the connection is closed for
    // writing, because whatever came next would continue a torn JSON value.
    zo::Result<void> write_all(std::string_view bytes, std::chrono::milliseconds timeout)
    {
        auto const deadline = std::chrono::steady_clock::now() + timeout;
        size_t written = 0;
        while (written < bytes.size()) {
            ssize_t const size = ::send(m_fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (size > 0) {
                written += static_cast<size_t>(size);
                continue;
            }
            if (size < 0 && errno == EINTR)
                continue;
            if (size < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return zo::make_error(utils::os_error_display(errno));
            auto const left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd watch { m_fd, POLLOUT, 0 };
            int const ready = left.count() > 0 ? ::poll(&watch, 1, static_cast<int>(left.count())) : 0;
            if (ready < 0 && errno != EINTR)
                return zo::make_error(utils::os_error_display(errno));
            if (ready == 0) {
                if (written > 0)
                    ::shutdown(m_fd, SHUT_WR);
                return zo::make_error(fmt::format("the renderer did not read within {} ms (timed out)", timeout.count()));
            }
        }
        return {};
    }

private:
    int m_fd;
};

// Runs jobs on the background runtime one after another, in the order they were queued.
class SendQueue : public std::enable_shared_from_this<SendQueue> {
public:
    explicit SendQueue(asio::io_context& io)
        : m_io(io)
    {
    }

    void push(std::function<void()> job)
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (m_draining)
            return;
        m_draining = true;
        asio::post(m_io, [self = shared_from_this()] { self->drain(); });
    }

private:
    void drain()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(m_mutex);
                if (m_jobs.empty()) {
                    m_draining = false;
                    return;
                }
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    asio::io_context& m_io;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_jobs;
    bool m_draining { false };
};

// What a send needs; held by background sends, which may outlive the call that queued them.
struct SendPath {
    zo::runtime::Slot<std::shared_ptr<WriteHalf>> writer;
    std::atomic<std::chrono::milliseconds> timeout { VuVuzevService::default_send_timeout };
    std::shared_ptr<SendQueue> queue;
};

struct SharedState {
    zo::runtime::Executor* ui;
    zo::runtime::BackgroundRuntime* background;
    Listener listener;
    std::shared_ptr<SendPath> send_path;
    std::atomic<bool> server_started { false };
    // The tasks of send_event_spawn. Destroyed with the last copy of the service, on the UI thread.
    zo::runtime::TaskScope tasks;
};

}

namespace {

using detail::SendPath;
using detail::WriteHalf;
using Writer = zo::runtime::Slot<std::shared_ptr<WriteHalf>>;

zo::Result<void> send_through(SendPath& path, ServerMessage const& message)
{
    auto const text = common_zox::to_json(message);
    auto writer = path.writer.lock();
    if (!*writer)
        return zo::make_error("Sender is not available");
    if (auto written = (*writer)->write_all(text, path.timeout.load()); !written)
        zo::log::error(log_target, "Error sending event: {}", written.error().message);
    return {};
}

zo::runtime::Async<zo::Result<void>> send_in_background(std::shared_ptr<SendPath> path, ServerMessage message)
{
    auto [reply_sender, response] = zo::runtime::oneshot<zo::Result<void>>();
    auto reply = std::make_shared<zo::runtime::OneshotSender<zo::Result<void>>>(std::move(reply_sender));
    path->queue->push([path, message = std::move(message), reply] { reply->send(send_through(*path, message)); });
    auto result = co_await response;
    if (!result)
        co_return zo::make_error("the background runtime has stopped");
    co_return std::move(*result);
}

zo::runtime::Task spawned_send(std::shared_ptr<SendPath> path, ServerMessage message)
{
    auto result = co_await send_in_background(std::move(path), std::move(message));
    if (!result)
        zo::log::error(log_target, "Error sending event: {}", result.error().message);
}

// Reads one renderer connection, taking the bytes of each read as one message.
class Reader : public std::enable_shared_from_this<Reader> {
public:
    Reader(asio::local::stream_protocol::socket socket, Listener listener)
        : m_socket(std::move(socket))
        , m_listener(std::move(listener))
    {
    }

    void start() { read(); }

private:
    void read()
    {
        m_socket.async_read_some(asio::buffer(m_buffer),
            [self = shared_from_this()](std::error_code error, size_t size) { self->on_read(error, size); });
    }

    void on_read(std::error_code error, size_t size)
    {
        if (error == asio::error::eof || (!error && size == 0)) {
            post(m_listener, ClientMessage::Disconnected);
            zo::log::info(log_target, "Connection closed by peer.");
            return;
        }
        if (error) {
            zo::log::error(log_target, "Socket read error: {}", utils::error_debug(error));
            // The connection is over all the same: a renderer killed with the hub's messages still
            // unread ends it with a reset, and the pages must not go on showing it as connected.
            post(m_listener, ClientMessage::Disconnected);
            return;
        }
        if (auto message = common_zox::read_client_message(std::string_view(m_buffer.data(), size)))
            post(m_listener, *message);
        else
            zo::log::info(log_target, "Got invalid message");
        read();
    }

    asio::local::stream_protocol::socket m_socket;
    Listener m_listener;
    std::array<char, 1024> m_buffer;
};

class Acceptor : public std::enable_shared_from_this<Acceptor> {
public:
    Acceptor(asio::io_context& io, int listening_fd, Listener listener, Writer writer)
        : m_io(io)
        , m_listening(io, listening_fd)
        , m_listener(std::move(listener))
        , m_writer(std::move(writer))
    {
    }

    void start() { wait(); }

private:
    void wait()
    {
        m_listening.async_wait(asio::posix::descriptor_base::wait_read,
            [self = shared_from_this()](std::error_code error) { self->on_ready(error); });
    }

    void on_ready(std::error_code error)
    {
        if (error == asio::error::operation_aborted)
            return;
        if (error) {
            zo::log::error(log_target, "There was an error with an incoming connection: {}", utils::error_display(error));
            wait();
            return;
        }
        // Accepted descriptors are close-on-exec from the start, so no renderer inherits one.
        int const fd = ::accept4(m_listening.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                zo::log::error(log_target, "There was an error with an incoming connection: {}", utils::os_error_display(errno));
            wait();
            return;
        }
        accept(fd);
        wait();
    }

    void accept(int fd)
    {
        // The socket file is owner-only, but the user id is checked as well before any byte is
        // read: only the hub's own user may drive the renderer link.
        auto const peer = peer_user_id(fd);
        if (!peer || *peer != ::geteuid()) {
            zo::log::error(log_target, "Refused a connection from another user: {}",
                peer ? fmt::format("user id {}, the hub runs as {}", *peer, ::geteuid()) : peer.error().message);
            ::close(fd);
            return;
        }
        int const write_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (write_fd < 0) {
            zo::log::error(log_target, "There was an error with an incoming connection: {}", utils::os_error_display(errno));
            ::close(fd);
            return;
        }
        zo::log::info(log_target, "Got a connection");
        // The new connection becomes the writer before anyone hears of it, so that whatever the
        // page sends on Connected reaches it.
        m_writer.set(std::make_shared<WriteHalf>(write_fd));
        post(m_listener, ClientMessage::Connected);

        asio::local::stream_protocol::socket socket(m_io);
        std::error_code assigned;
        socket.assign(asio::local::stream_protocol(), fd, assigned);
        if (assigned) {
            zo::log::error(log_target, "Socket read error: {}", utils::error_debug(assigned));
            ::close(fd);
            return;
        }
        std::make_shared<Reader>(std::move(socket), m_listener)->start();
    }

    asio::io_context& m_io;
    asio::posix::stream_descriptor m_listening;
    Listener m_listener;
    Writer m_writer;
};

// The listening socket at `path`, owner-only. The mode is set between bind and listen: no one can
// connect before listen, so the file is never open to others.
zo::Result<int> listen_at(std::string const& path)
{
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return zo::make_error(utils::os_error_display(errno));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0 || ::chmod(path.c_str(), 0600) != 0
        || ::listen(fd, SOMAXCONN) != 0) {
        auto error = zo::make_error(fmt::format("{}: {}", path, utils::os_error_display(errno)));
        ::close(fd);
        return error;
    }
    return fd;
}

}

VuVuzevService VuVuzevService::create(zo::runtime::Executor& ui, zo::runtime::BackgroundRuntime& background)
{
    return VuVuzevService(utils::asset_release_path(ZELO_AR_SPACE), ui, background);
}

VuVuzevService::VuVuzevService(std::string renderer_path, zo::runtime::Executor& ui, zo::runtime::BackgroundRuntime& background)
    : m_sidecar(std::move(renderer_path), background)
    , m_shared(std::make_shared<detail::SharedState>())
{
    ignore_broken_pipe_signal();
    m_shared->ui = &ui;
    m_shared->background = &background;
    m_shared->send_path = std::make_shared<SendPath>();
    m_shared->send_path->queue = std::make_shared<detail::SendQueue>(background.io_context());
}

void VuVuzevService::set_listener(ClientMessageSender listener)
{
    m_shared->listener.set(std::move(listener));
    if (m_shared->server_started.exchange(true))
        return;
    start_server_if_needed();
}

void VuVuzevService::start_server_if_needed()
{
    (void)common_zox::reset_socket();
    auto path = common_zox::socket_name();
    auto listening = path ? listen_at(*path) : zo::Result<int>(path.error());
    if (!listening) {
        // The hub runs on without a server; the next set_listener tries again.
        zo::log::error(log_target, "Failed to start the server: {}", listening.error().message);
        m_shared->server_started = false;
        return;
    }
    zo::log::info(log_target, "Started Server");
    auto acceptor = std::make_shared<Acceptor>(m_shared->background->io_context(), *listening, m_shared->listener,
        m_shared->send_path->writer);
    asio::post(m_shared->background->io_context(), [acceptor] { acceptor->start(); });
}

void VuVuzevService::remove_listener() { m_shared->listener.set(ClientMessageSender {}); }

void VuVuzevService::start_ar_space(common_zox::CliArgs const& arguments, std::optional<utils::NoticeSender> notices)
{
    if (m_sidecar.running()) {
        zo::log::info(log_target, "VuVuzev is already running");
        return;
    }
    m_sidecar.run({ "--", "--json", common_zox::to_json(arguments) }, std::move(notices));
}

zo::Result<void> VuVuzevService::send_event(ServerMessage const& message) { return send_through(*m_shared->send_path, message); }

zo::runtime::Async<zo::Result<void>> VuVuzevService::send_event_async(ServerMessage message)
{
    return send_in_background(m_shared->send_path, std::move(message));
}

void VuVuzevService::send_event_spawn(ServerMessage message)
{
    m_shared->tasks.spawn(*m_shared->ui, spawned_send(m_shared->send_path, std::move(message)));
}

void VuVuzevService::set_send_timeout(std::chrono::milliseconds timeout) { m_shared->send_path->timeout = timeout; }

}
