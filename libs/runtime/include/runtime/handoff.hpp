#pragma once

// What run_on (background.hpp), run_on_own_thread (own_thread.hpp) and SerialQueue::run
// (serial_queue.hpp) share: an awaitable that hands a function to another thread and resumes the
// awaiting task on its own executor with the function's result. They differ only in where the
// function runs, which a small launcher decides.
//
// Threads: awaiting happens on the task's executor thread; the function runs wherever the launcher
// puts it.

#include <runtime/task.hpp>

#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace zo::runtime {

namespace detail {

// Shared by the awaiter and the job: whichever lets go last frees it.
template<typename R>
struct HandoffOperation {
    using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    std::mutex mutex;
    std::optional<Resumer> resumer;
    std::variant<std::monostate, Stored, std::exception_ptr> outcome;
};

// What runs on the other thread. It owns fn and shares only the operation, so it never touches the
// awaiting task's frame, which may be gone by the time it runs or ends.
template<typename F>
struct HandoffJob {
    using Result = std::invoke_result_t<F&>;

    std::shared_ptr<HandoffOperation<Result>> operation;
    F fn;

    void operator()()
    {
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
    }
};

}

// The awaitable. `Launch` is called once, inside await_suspend, with the job to run elsewhere (a
// move-only callable); an exception it throws comes out of the co_await.
template<typename F, typename Launch>
class [[nodiscard]] HandoffAwaiter {
public:
    using Result = std::invoke_result_t<F&>;

    HandoffAwaiter(Launch launch, F fn)
        : m_launch(std::move(launch))
        , m_fn(std::move(fn))
    {
    }
    HandoffAwaiter(const HandoffAwaiter&) = delete;
    HandoffAwaiter& operator=(const HandoffAwaiter&) = delete;
    // A task destroyed while `fn` runs is not resumed; the result is dropped where fn ran.
    ~HandoffAwaiter()
    {
        if (m_operation) {
            std::lock_guard lock(m_operation->mutex);
            m_operation->resumer.reset();
        }
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_operation = std::make_shared<detail::HandoffOperation<Result>>();
        m_operation->resumer.emplace(handle);
        m_launch(detail::HandoffJob<F> { m_operation, std::move(m_fn) });
    }
    Result await_resume()
    {
        // Moved out so that the result, an exception included, ends its life on this thread even
        // when the other side drops the operation last.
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
    Launch m_launch;
    F m_fn;
    std::shared_ptr<detail::HandoffOperation<Result>> m_operation;
};

namespace detail {

// GCC 12 destroys a lambda temporary inside a co_await expression twice, so the functions that make
// these awaitables take such a lambda only by name (it is then copied).
template<typename F>
constexpr bool safe_in_co_await()
{
#if defined(__GNUC__) && !defined(__clang__)
    // FIXME: drop this check once the project's GCC destroys co_await temporaries only once.
    return std::is_lvalue_reference_v<F> || std::is_trivially_destructible_v<std::decay_t<F>>;
#else
    return true;
#endif
}

}

}
