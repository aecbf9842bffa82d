#pragma once

// The background runtime: an Asio io_context run by worker threads, for sockets, the renderer
// supervisor and the USB watcher. Work there must not block for long: two threads serve everyone.
// Results go back to a page by posting to the UI executor, by sending on a channel, or through
// `co_await run_on(background, fn)` in a task. A blocking call that may take long (a request to a
// server that can stall) goes to run_on_own_thread (own_thread.hpp) instead, and a series of short
// blocking jobs that must keep their order to a SerialQueue (serial_queue.hpp).
//
// The hub makes one for the whole run and never destroys it (its threads are not joined at exit);
// tests destroy theirs, which stops and joins the workers.

#include <runtime/handoff.hpp>
#include <runtime/task.hpp>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <coroutine>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace zo::runtime {

class BackgroundRuntime {
public:
    // Starts `threads` workers at once.
    explicit BackgroundRuntime(size_t threads = 2);
    // Stops and joins the workers (see stop).
    ~BackgroundRuntime();
    BackgroundRuntime(const BackgroundRuntime&) = delete;
    BackgroundRuntime& operator=(const BackgroundRuntime&) = delete;

    // Any thread. For Asio objects: sockets, timers, stream descriptors.
    asio::io_context& io_context() { return m_io; }

    // Any thread. Runs `fn` on a worker. An exception that escapes it is logged.
    template<typename F>
    void spawn(F&& fn)
    {
        asio::post(m_io, std::forward<F>(fn));
    }

    // Not from a worker. Stops the workers after the handlers now running return, and joins them;
    // work not yet started is dropped with the io_context. Calling it again does nothing.
    void stop();

private:
    void run_worker();

    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    std::vector<std::thread> m_threads;
    std::mutex m_stop_mutex;
};

namespace detail {

struct OnRuntime {
    BackgroundRuntime* runtime;

    template<typename Job>
    void operator()(Job job) const
    {
        runtime->spawn(std::move(job));
    }
};

}

// Awaitable of run_on.
template<typename F>
using RunOnAwaiter = HandoffAwaiter<F, detail::OnRuntime>;

// In a task: runs `fn` on a worker of `runtime` and resumes the task on its own executor with
// fn's result; an exception from fn is rethrown in the task.
//
// GCC 12 destroys a lambda temporary inside a co_await expression twice, so a lambda whose
// captures have destructors must be named first (it is then copied):
//
//     auto list = [monitors] { return list_displays(monitors); };
//     auto listing = co_await run_on(background, list);
template<typename F>
RunOnAwaiter<std::decay_t<F>> run_on(BackgroundRuntime& runtime, F&& fn)
{
    static_assert(detail::safe_in_co_await<F>(),
        "run_on: name a callable whose captures have destructors in a local first (GCC destroys the temporary twice)");
    return RunOnAwaiter<std::decay_t<F>>(detail::OnRuntime { &runtime }, std::forward<F>(fn));
}

}
