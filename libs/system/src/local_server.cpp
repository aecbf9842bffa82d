#include <system/local_server.hpp>
#include <system/os.hpp>
#include <system/os_error.hpp>

#include <zo/log.hpp>

#include <asio/bind_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <fmt/format.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zo::net {

LocalConnection::LocalConnection(Socket socket)
    : m_socket(std::move(socket))
{
}

// One read at a time: reads share m_buffer, and the view given to on_read holds only until the
// next read starts. After an error, end of stream included, the view is empty.
void LocalConnection::read_some(std::function<void(std::error_code, std::string_view)> on_read)
{
    m_socket.async_read_some(asio::buffer(m_buffer), [self = shared_from_this(), on_read = std::move(on_read)](std::error_code error, size_t size) {
        on_read(error, error ? std::string_view() : std::string_view(self->m_buffer.data(), size));
    });
}

void LocalConnection::write(std::string bytes, std::chrono::milliseconds timeout, std::function<void(std::error_code)> on_written)
{
    asio::dispatch(m_socket.get_executor(), [self = shared_from_this(), bytes = std::move(bytes), timeout, on_written = std::move(on_written)]() mutable {
        // The bytes must stay at one address until the write completes. A short string keeps its
        // characters inside the object, so moving it along with the handler would move them; the
        // shared string stays put.
        auto buffer = std::make_shared<std::string>(std::move(bytes));
        auto timer = std::make_shared<asio::steady_timer>(self->m_socket.get_executor(), timeout);
        auto timed_out = std::make_shared<bool>(false);
        timer->async_wait([self, timed_out](std::error_code error) {
            if (error)
                return;
            *timed_out = true;
            // Closing is what ends the stuck write: it completes with operation_aborted, and the
            // flag makes its handler report timed_out instead. An outstanding read ends too.
            std::error_code ignored;
            self->m_socket.close(ignored);
        });
        asio::async_write(self->m_socket, asio::buffer(*buffer),
            [self, buffer, timer, timed_out, on_written = std::move(on_written)](std::error_code error, size_t) {
                timer->cancel();
                on_written(*timed_out ? asio::error::timed_out : error);
            });
    });
}

// The state of one write_within, shared by its timer handler and its socket wait handler.
// Whichever settles the write first calls finish; the other sees finished and returns.
struct LocalConnection::BoundedWrite {
    std::string bytes;
    size_t written { 0 };
    std::chrono::milliseconds timeout;
    std::function<void(Result<void>)> on_written;
    std::unique_ptr<asio::steady_timer> timer;
    bool finished { false };

    void finish(Result<void> result)
    {
        finished = true;
        if (timer)
            timer->cancel();
        // Moved out first, so that what the callback captured is released when it returns, even if
        // a pending handler still holds this object.
        auto done = std::move(on_written);
        done(std::move(result));
    }
};

// Unlike write, a timeout here leaves the socket open, so reading can go on. Empty bytes succeed
// without touching the socket, and on the strand on_written may run before this returns.
void LocalConnection::write_within(std::string bytes, std::chrono::milliseconds timeout, std::function<void(Result<void>)> on_written)
{
    auto write = std::make_shared<BoundedWrite>();
    write->bytes = std::move(bytes);
    write->timeout = timeout;
    write->on_written = std::move(on_written);
    asio::dispatch(m_socket.get_executor(), [self = shared_from_this(), write = std::move(write)]() mutable { self->continue_write(std::move(write)); });
}

// On the strand. Writes what the socket takes at once and waits for room for the rest: a wait, not a
// blocking write, so that the read stays outstanding and the worker thread stays free.
void LocalConnection::continue_write(std::shared_ptr<BoundedWrite> write)
{
    int const fd = m_socket.native_handle();
    // Each round resumes at written: if the socket takes 6 of 10 bytes, the next send starts at
    // offset 6 with 4 left.
    while (write->written < write->bytes.size()) {
        ssize_t const size = os::send_no_signal(fd, write->bytes.data() + write->written, write->bytes.size() - write->written);
        if (size > 0) {
            write->written += static_cast<size_t>(size);
            continue;
        }
        if (size < 0 && errno == EINTR)
            continue;
        if (size < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            write->finish(make_error(os::os_error_display(errno)));
            return;
        }
        // Started when the socket is first full and kept over later rounds, so the limit covers
        // the rest of the write as a whole; a peer that reads a little at a time does not extend
        // it.
        if (!write->timer) {
            write->timer = std::make_unique<asio::steady_timer>(m_socket.get_executor(), write->timeout);
            write->timer->async_wait([self = shared_from_this(), write](std::error_code error) {
                if (error || write->finished)
                    return;
                // After part of a message the stream cannot carry another one, so the sending side
                // is shut and the peer sees the end. With nothing sent, the stream is still in
                // order.
                if (write->written > 0)
                    self->shutdown_write();
                write->finish(make_error(fmt::format("the peer did not read within {} ms (timed out)", write->timeout.count())));
            });
        }
        // Being writable promises no amount of room, so continue_write tries again and may come
        // back here. After a timeout this wait can still be pending; finished makes it do nothing.
        m_socket.async_wait(asio::socket_base::wait_write, [self = shared_from_this(), write](std::error_code error) {
            if (write->finished)
                return;
            if (error) {
                write->finish(make_error(os::error_display(error)));
                return;
            }
            self->continue_write(write);
        });
        return;
    }
    write->finish({});
}

void LocalConnection::shutdown_write() { ::shutdown(m_socket.native_handle(), SHUT_WR); }

void LocalConnection::close()
{
    asio::dispatch(m_socket.get_executor(), [self = shared_from_this()] {
        std::error_code ignored;
        self->m_socket.close(ignored);
    });
}

namespace {

// Reads errno, so it has to be called before close, unlink or another call can change it.
Error os_failure(std::string_view what, std::filesystem::path const& path)
{
    return make_error(fmt::format("{} {}: {}", what, path.string(), os::os_error_display(errno)));
}

// The folder must be a real directory of ours that nobody else can enter; a missing one is made so.
Result<void> check_private_folder(std::filesystem::path const& folder)
{
    // lstat does not follow a symbolic link, so a link to a directory fails the S_ISDIR test
    // below.
    struct stat info { };
    if (::lstat(folder.c_str(), &info) != 0) {
        if (errno != ENOENT)
            return os_failure("cannot inspect the socket folder", folder);
        if (::mkdir(folder.c_str(), 0700) != 0)
            return os_failure("cannot make the socket folder", folder);
        if (::lstat(folder.c_str(), &info) != 0)
            return os_failure("cannot inspect the socket folder", folder);
    }
    // 077 covers the group and other bits: 0755 leaves 055 and is refused, 0700 leaves 0.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return make_error(fmt::format(
            "the socket folder {} must be a directory that belongs to you and is closed to others (mode 0700)", folder.string()));
    return {};
}

// The listening socket at `path`, owner-only. The mode is set between bind and listen: no one can
// connect before listen, so the file is never open to others.
Result<int> bind_owner_only(std::filesystem::path const& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path needs room for its ending null: with the 108 bytes Linux gives sun_path, 107 is the
    // longest that fits.
    if (path.native().size() >= sizeof(address.sun_path))
        return make_error(fmt::format("the socket path {} is too long", path.string()));
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);

    // A socket left behind by an earlier run is replaced; anything else at the path is left alone.
    struct stat existing { };
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode) || existing.st_uid != ::geteuid())
            return make_error(fmt::format("{} exists and is not a socket of yours", path.string()));
        ::unlink(path.c_str());
    }

    int const fd = os::local_stream_socket();
    if (fd < 0)
        return os_failure("cannot make the socket", path);
    if (::bind(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) {
        auto error = os_failure("cannot bind", path);
        ::close(fd);
        return error;
    }
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        auto error = os_failure("cannot listen on", path);
        ::close(fd);
        ::unlink(path.c_str());
        return error;
    }
    return fd;
}

}

Result<std::shared_ptr<LocalServer>> LocalServer::listen(asio::io_context& io, std::filesystem::path path, Options options, OnConnection on_connection)
{
    if (path.empty() || !path.has_filename())
        return make_error(fmt::format("\"{}\" is not a socket path", path.string()));
    path = std::filesystem::absolute(path);
    if (options.folder == SocketFolder::Private)
        ZO_TRY(check_private_folder(path.parent_path()));
    int const fd = ZO_TRY(bind_owner_only(path));
    auto server = std::make_shared<LocalServer>(Private {}, io, fd, std::move(path), std::move(options), std::move(on_connection));
    asio::post(server->m_strand, [server] { server->wait(); });
    return server;
}

LocalServer::LocalServer(Private, asio::io_context& io, int listening_fd, std::filesystem::path path, Options options, OnConnection on_connection)
    : m_io(io)
    , m_strand(asio::make_strand(io))
    , m_listening(m_strand, listening_fd)
    , m_path(std::move(path))
    , m_options(std::move(options))
    , m_on_connection(std::move(on_connection))
{
}

LocalServer::~LocalServer() = default;

void LocalServer::close()
{
    // The file goes at once, so a new server may take the path before the strand gets round to it.
    ::unlink(m_path.c_str());
    // Closing aborts the pending wait, whose handler holds the server. m_closed stops a handler
    // that was already queued with success. Connections already handed out are not touched.
    asio::dispatch(m_strand, [self = shared_from_this()] {
        self->m_closed = true;
        std::error_code ignored;
        self->m_listening.close(ignored);
    });
}

void LocalServer::wait()
{
    if (m_closed)
        return;
    // Waits for readiness instead of using Asio's accept, so that on_ready can accept through
    // os::accept_cloexec. With more clients queued, the next wait completes at once.
    m_listening.async_wait(asio::posix::descriptor_base::wait_read, [self = shared_from_this()](std::error_code error) { self->on_ready(error); });
}

void LocalServer::on_ready(std::error_code error)
{
    if (error == asio::error::operation_aborted || m_closed)
        return;
    if (error) {
        zo::log::error(m_options.log_target, "There was an error with an incoming connection: {}", os::error_display(error));
        wait();
        return;
    }
    int const fd = os::accept_cloexec(m_listening.native_handle());
    if (fd < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            zo::log::error(m_options.log_target, "There was an error with an incoming connection: {}", os::os_error_display(errno));
        wait();
        return;
    }
    // The socket file is owner-only, but the user id is checked as well before any byte is read.
    auto const peer = os::peer_user_id(fd);
    if (!peer || *peer != ::geteuid()) {
        zo::log::error(m_options.log_target, "Refused a connection from another user: {}",
            peer ? fmt::format("user id {}, the hub runs as {}", *peer, ::geteuid()) : peer.error().message);
        ::close(fd);
        wait();
        return;
    }
    LocalConnection::Socket socket(asio::make_strand(m_io));
    std::error_code assigned;
    socket.assign(asio::local::stream_protocol(), fd, assigned);
    // Until assign succeeds the descriptor belongs to this function, which must close it;
    // afterwards the socket does.
    if (assigned) {
        zo::log::error(m_options.log_target, "There was an error with an incoming connection: {}", os::error_display(assigned));
        ::close(fd);
    } else {
        // Runs on the server's strand, and the next wait starts after it returns, so a slow
        // callback holds up new connections.
        m_on_connection(std::make_shared<LocalConnection>(std::move(socket)));
    }
    wait();
}

}
