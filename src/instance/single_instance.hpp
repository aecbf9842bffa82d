#pragma once

// One hub per user. The running hub holds a lock on "hub.lock" in its settings folder for as long as
// it runs; the system drops the lock with the process however it ends, so a hub killed with SIGKILL
// stands in the way of nobody. Beside it, on the owner-only socket "hub.sock", it takes a second
// start's request to bring its window to the front. Neither needs a session bus.
//
// Threads: acquire and ask_running_hub from any thread, before or without the background runtime;
// the raise handler runs on the io_context's threads.

#include <system/local_server.hpp>
#include <zo/result.hpp>

#include <asio/io_context.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace zelo_orbyx::instance {

inline constexpr char const* lock_file_name = "hub.lock";
inline constexpr char const* socket_file_name = "hub.sock";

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

    // Serves the requests of later starts: `on_raise` is called for each. The socket of a hub that
    // no longer runs is replaced; the lock says no other hub does.
    [[nodiscard]] zo::Result<void> serve(asio::io_context&, std::function<void()> on_raise);
    // Stops serving, keeping the lock; before the io_context goes.
    void stop_serving();

private:
    SingleInstance(std::filesystem::path folder, int lock_fd);

    std::filesystem::path m_folder;
    int m_lock_fd { -1 };
    std::shared_ptr<zo::net::LocalServer> m_server;
};

// A later start's side: asks the hub that holds the lock in `folder` to bring its window to the
// front, trying for up to `patience` while that hub may still be starting. True once it answered.
bool ask_running_hub_to_raise(std::filesystem::path const& folder, std::chrono::milliseconds patience);

}
