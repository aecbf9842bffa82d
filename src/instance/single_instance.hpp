#pragma once

// One hub per user. The running hub holds a lock on "hub.lock" in its settings folder for as long as
// it runs; the system drops the lock with the process however it ends, so a hub killed with SIGKILL
// stands in the way of nobody. Beside it, on the owner-only socket "hub.sock", it takes the requests
// of later starts: bring the window to the front, send the pointer into the AR space, end, or tell
// its state. Neither needs a session bus.
//
// One line each way: the request ("raise", "enter-ar", "quit", "status"), then "ok", "ok <text>" or
// "error <reason>".
//
// Threads: acquire and ask_running_hub from any thread, before or without the background runtime;
// the raise handler runs on the io_context's threads.

#include <system/local_server.hpp>
#include <zo/result.hpp>

#include <asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelo_orbyx::instance {

inline constexpr char const* lock_file_name = "hub.lock";
inline constexpr char const* socket_file_name = "hub.sock";

enum class Request : uint8_t {
    Raise,
    EnterAr,
    Quit,
    Status,
};

// The request's word on the socket.
std::string_view request_word(Request);

// The hub's answer to one request: done (with a text, for a status) or refused with the reason.
using Answer = zo::Result<std::string>;

// Takes the answer to one request, once, from any thread.
class Reply {
public:
    explicit Reply(std::shared_ptr<zo::net::LocalConnection> connection)
        : m_connection(std::move(connection))
    {
    }
    void operator()(Answer answer) const { send(std::move(answer), nullptr); }
    // `then` runs once the answer is out (or could not be written), on the io_context's threads:
    // an answer to "quit" must leave before the hub does.
    void send(Answer, std::function<void()> then) const;

private:
    std::shared_ptr<zo::net::LocalConnection> m_connection;
};

using RequestHandler = std::function<void(Request, Reply)>;

class SingleInstance {
public:
    // Takes the lock in `folder`. Nothing when another process holds it; an error when the lock
    // file cannot be opened or locked at all (the folder is read-only, say).
    [[nodiscard]] static zo::Result<std::optional<SingleInstance>> acquire(std::filesystem::path const& folder);

    SingleInstance(SingleInstance&&) noexcept;
    SingleInstance& operator=(SingleInstance&&) noexcept;
    SingleInstance(SingleInstance const&) = delete;
    SingleInstance& operator=(SingleInstance const&) = delete;
    // Stops serving and lets the lock go.
    ~SingleInstance();

    // Serves the requests of later starts: `on_request` is called for each, on the io_context's
    // threads, and answers through its reply. The socket of a hub that no longer runs is replaced;
    // the lock says no other hub does.
    [[nodiscard]] zo::Result<void> serve(asio::io_context&, RequestHandler on_request);
    // Stops serving, keeping the lock; before the io_context goes.
    void stop_serving();

private:
    SingleInstance(std::filesystem::path folder, int lock_fd);

    std::filesystem::path m_folder;
    int m_lock_fd { -1 };
    std::shared_ptr<zo::net::LocalServer> m_server;
};

// A later start's side: sends `request` to the hub that holds the lock in `folder`, trying for up to
// `patience` while that hub may still be starting. Its answer, or nothing when no hub answered.
std::optional<Answer> ask_running_hub(std::filesystem::path const& folder, Request, std::chrono::milliseconds patience);

// The same for bringing the window to the front. True once the hub answered.
bool ask_running_hub_to_raise(std::filesystem::path const& folder, std::chrono::milliseconds patience);

}
