#pragma once

// The owner-only Unix-domain socket server that the renderer link and the simulator's control
// channel share, on an Asio io_context (the background runtime's).
//
// The socket file is mode 0600 from before anyone can connect; a client whose user id is not the
// server's own is closed before a byte is read, with an error line in the log; accepted descriptors
// are close-on-exec, so no child process inherits one.
//
// Threads: listen and close from any thread. The connection handler and every completion handler
// of a connection run on the io_context's threads; a connection's own handlers never run at the
// same time (each connection has a strand).

#include <zo/result.hpp>

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/posix/basic_stream_descriptor.hpp>
#include <asio/strand.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace zo::net {

class LocalConnection : public std::enable_shared_from_this<LocalConnection> {
public:
    using Socket = asio::basic_stream_socket<asio::local::stream_protocol, asio::strand<asio::io_context::executor_type>>;

    explicit LocalConnection(Socket socket);

    // Reads what has arrived (at most 4 KiB) and calls `on_read` with it on the strand; an error
    // (asio::error::eof at the end of the stream) comes with no bytes. One read at a time.
    void read_some(std::function<void(std::error_code, std::string_view)> on_read);

    // Writes every byte without blocking the caller and calls `on_written` on the strand. A peer that
    // has not taken every byte within `timeout` gets asio::error::timed_out and the connection is
    // closed. One write at a time, with no read outstanding.
    void write(std::string bytes, std::chrono::milliseconds timeout, std::function<void(std::error_code)> on_written);

    // Writes every byte or fails, and calls `on_written` on the strand; no thread waits meanwhile,
    // and reading goes on. A peer that has not taken every byte within `timeout` gets the error "the
    // peer did not read within N ms (timed out)"; if part of the bytes went out, the connection is
    // then shut for writing: whatever came next would continue a torn message. One at a time.
    void write_within(std::string bytes, std::chrono::milliseconds timeout, std::function<void(Result<void>)> on_written);

    // The peer sees the end of the stream; reading goes on. Any thread.
    void shutdown_write();

    // Closes the connection on its strand; outstanding operations end with operation_aborted.
    void close();

private:
    struct BoundedWrite;
    void continue_write(std::shared_ptr<BoundedWrite>);

    Socket m_socket;
    std::array<char, 4096> m_buffer {};
};

// Where the socket file may live.
enum class SocketFolder : uint8_t {
    // Any existing folder (a shared one such as /tmp/ included: the file itself is owner-only).
    AsItIs,
    // A directory of the user's that nobody else can enter (mode 0700); made so when it is missing.
    Private,
};

class LocalServer : public std::enable_shared_from_this<LocalServer> {
public:
    using OnConnection = std::function<void(std::shared_ptr<LocalConnection>)>;

    struct Options {
        SocketFolder folder { SocketFolder::AsItIs };
        // The log target of the refusal and accept-error lines.
        std::string log_target;
    };

    // Binds `path` and starts accepting; `on_connection` gets every accepted connection of the
    // server's own user. A socket of the user's left at the path by an earlier run is replaced;
    // anything else there is refused. The server keeps itself alive until close().
    [[nodiscard]] static Result<std::shared_ptr<LocalServer>> listen(
        asio::io_context&, std::filesystem::path path, Options, OnConnection on_connection);

    ~LocalServer();
    LocalServer(LocalServer const&) = delete;
    LocalServer& operator=(LocalServer const&) = delete;

    std::filesystem::path const& path() const { return m_path; }

    // Stops accepting and removes the socket file; connections already made stay open.
    void close();

    struct Private { };
    LocalServer(Private, asio::io_context&, int listening_fd, std::filesystem::path, Options, OnConnection);

private:
    void wait();
    void on_ready(std::error_code);

    asio::io_context& m_io;
    asio::strand<asio::io_context::executor_type> m_strand;
    asio::posix::basic_stream_descriptor<asio::strand<asio::io_context::executor_type>> m_listening;
    std::filesystem::path m_path;
    Options m_options;
    OnConnection m_on_connection;
    bool m_closed { false };
};

}
