#pragma once

// The background runtime: an Asio io_context run by worker threads, for sockets, the renderer
// supervisor and the USB watcher. Work there must not block for long: two threads serve everyone.
// Results go back to a page by posting to the UI executor, by sending on a channel, or through
// `co_await run_on(background, fn)` in a task.
//
// The hub makes one for the whole run and never destroys it (its threads are not joined at exit);
// tests destroy theirs, which stops and joins the workers.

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

template<typename R>
struct RunOnOperation {
    using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    std::mutex mutex;
    std::optional<Resumer> resumer;
    std::variant<std::monostate, Stored, std::exception_ptr> outcome;
};

}

// Awaitable of run_on.
template<typename F>
class [[nodiscard]] RunOnAwaiter {
public:
    using Result = std::invoke_result_t<F&>;

    RunOnAwaiter(BackgroundRuntime& runtime, F fn)
        : m_runtime(runtime)
        , m_fn(std::move(fn))
    {
    }
    RunOnAwaiter(const RunOnAwaiter&) = delete;
    RunOnAwaiter& operator=(const RunOnAwaiter&) = delete;
    // A task destroyed while `fn` runs is not resumed; the result is dropped on the worker.
    ~RunOnAwaiter()
    {
        if (m_operation) {
            std::lock_guard lock(m_operation->mutex);
            m_operation->resumer.reset();
        }
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_operation = std::make_shared<detail::RunOnOperation<Result>>();
        m_operation->resumer.emplace(handle);
        m_runtime.spawn([operation = m_operation, fn = std::move(m_fn)]() mutable {
            decltype(operation->outcome) outcome;
            try {
                if constexpr (std::is_void_v<Result>) {
                    fn();
                    outcome.template emplace<1>();
                } else {
                    outcome.template emplace<1>(fn());
                }
            } catch (...) {
                outcome.template emplace<2>(std::current_exception());
            }
            std::lock_guard lock(operation->mutex);
            operation->outcome = std::move(outcome);
            if (operation->resumer) {
                operation->resumer->post();
                operation->resumer.reset();
            }
        });
    }
    Result await_resume()
    {
        // Moved out so that the result, an exception included, ends its life on this thread even
        // when the worker drops the operation last.
        decltype(m_operation->outcome) outcome;
        {
            std::lock_guard lock(m_operation->mutex);
            outcome = std::move(m_operation->outcome);
        }
        if (outcome.index() == 2)
            std::rethrow_exception(std::get<2>(std::move(outcome)));
        if constexpr (!std::is_void_v<Result>)
            return std::move(std::get<1>(outcome));
    }

private:
    BackgroundRuntime& m_runtime;
    F m_fn;
    std::shared_ptr<detail::RunOnOperation<Result>> m_operation;
};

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
#if defined(__GNUC__) && !defined(__clang__)
    // FIXME: drop this check once the project's GCC destroys co_await temporaries only once.
    static_assert(std::is_lvalue_reference_v<F> || std::is_trivially_destructible_v<std::decay_t<F>>,
        "run_on: name a callable whose captures have destructors in a local first (GCC destroys the temporary twice)");
#endif
    return RunOnAwaiter<std::decay_t<F>>(runtime, std::forward<F>(fn));
}

}
