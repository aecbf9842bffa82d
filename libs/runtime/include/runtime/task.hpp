#pragma once

// Tasks: C++20 coroutines that run on an executor, owned by a TaskScope.
//
//     zo::runtime::Task drain(zo::runtime::Receiver<Message> messages)
//     {
//         while (auto message = co_await messages.recv())
//             handle(*message);
//     }
//     scope.spawn(executor, drain(std::move(receiver)));
//
// A task runs only on the thread of the executor it was spawned on; every awaitable in this
// library resumes it there. Destroying its scope destroys the task wherever it is suspended, and
// nothing it was waiting for resumes it afterwards. Pass what a task needs as parameters (they are
// copied into the frame); a coroutine lambda's captures die with the lambda object.
//
// Threads: awaiting and cancelling happen on the executor's thread only (the UI thread for page
// tasks); `TaskScope::spawn` may be called from any thread. Every executor must outlive the tasks
// spawned on it. Under GCC 12, mind the rule on co_await temporaries in runtime.hpp.

#include <runtime/executor.hpp>

#include <coroutine>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace zo::runtime {

class TaskScope;

namespace detail {

struct ScopeCore;

// The bookkeeping of one spawned task: its frame, its executor and whether it is running now.
// All of it is touched only on the executor's thread.
class TaskState : public std::enable_shared_from_this<TaskState> {
public:
    TaskState(Executor&, std::coroutine_handle<>, std::weak_ptr<ScopeCore>);
    ~TaskState();
    TaskState(const TaskState&) = delete;
    TaskState& operator=(const TaskState&) = delete;

    Executor& executor() const { return *m_executor; }
    bool alive() const { return static_cast<bool>(m_root); }

    // Resumes `handle`, a frame of this task (its root or a coroutine it awaits). When the task is
    // done, or was destroyed while running, its frame is destroyed once control comes back here.
    void resume(std::coroutine_handle<> handle);
    void start() { resume(m_root); }
    // Destroys the frame now, or, while the task runs, as soon as it suspends.
    void destroy();

private:
    void destroy_frame();

    Executor* m_executor;
    std::coroutine_handle<> m_root;
    std::weak_ptr<ScopeCore> m_scope;
    bool m_running { false };
    bool m_destroy_requested { false };
};

// The task now running on this thread, or null outside tasks.
std::shared_ptr<TaskState> current_task();

// A way back into a suspended task. Made inside await_suspend, it names the running task and the
// frame to resume; running it resumes the frame only if the task still lives.
class Resumer {
public:
    // Aborts with a message when no task is running: our awaitables are for tasks only.
    explicit Resumer(std::coroutine_handle<> handle);

    // The task's executor thread only.
    void operator()() const;
    // Any thread: runs operator() on the task's executor. Callers make sure that the executor
    // still exists, normally by posting under a lock that the waiting awaiter's destructor takes.
    void post() const;
    Executor& executor() const { return *m_executor; }

private:
    std::weak_ptr<TaskState> m_task;
    std::coroutine_handle<> m_handle;
    Executor* m_executor;
};

// One pending resume that fires at most once and can be cancelled from the waiting side.
class Wakeup {
public:
    explicit Wakeup(Resumer resumer)
        : m_resumer(std::move(resumer))
    {
    }
    // Any thread.
    void fire()
    {
        std::lock_guard lock(m_mutex);
        if (m_resumer) {
            m_resumer->post();
            m_resumer.reset();
        }
    }
    // Any thread. After it returns, fire posts nothing.
    void cancel()
    {
        std::lock_guard lock(m_mutex);
        m_resumer.reset();
    }

private:
    std::mutex m_mutex;
    std::optional<Resumer> m_resumer;
};

void report_task_exception(std::exception_ptr) noexcept;

}

// The body of a fire-and-forget task. It starts when spawned into a TaskScope; an exception that
// escapes it is logged and ends the task.
class [[nodiscard]] Task {
public:
    struct promise_type {
        Task get_return_object() noexcept { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() noexcept { }
        void unhandled_exception() noexcept { detail::report_task_exception(std::current_exception()); }
    };

    Task(Task&& other) noexcept
        : m_handle(std::exchange(other.m_handle, {}))
    {
    }
    Task& operator=(Task&& other) noexcept
    {
        if (this != &other) {
            if (m_handle)
                m_handle.destroy();
            m_handle = std::exchange(other.m_handle, {});
        }
        return *this;
    }
    // A task never spawned is destroyed without having run.
    ~Task()
    {
        if (m_handle)
            m_handle.destroy();
    }

private:
    friend class TaskScope;
    explicit Task(std::coroutine_handle<promise_type> handle)
        : m_handle(handle)
    {
    }
    std::coroutine_handle<promise_type> m_handle;
};

// A coroutine with a result that another task awaits: `T value = co_await compute();`. It starts
// when awaited and runs inside the awaiting task; an exception in it propagates to the awaiter.
template<typename T = void>
class [[nodiscard]] Async;

namespace detail {

template<typename T>
struct AsyncPromiseBase {
    std::coroutine_handle<> m_continuation;
    std::variant<std::monostate, T, std::exception_ptr> m_outcome;

    template<typename U>
    void return_value(U&& value)
    {
        m_outcome.template emplace<1>(std::forward<U>(value));
    }
    void unhandled_exception() noexcept { m_outcome.template emplace<2>(std::current_exception()); }
    T take()
    {
        if (m_outcome.index() == 2)
            std::rethrow_exception(std::get<2>(m_outcome));
        return std::move(std::get<1>(m_outcome));
    }
};

template<>
struct AsyncPromiseBase<void> {
    std::coroutine_handle<> m_continuation;
    std::exception_ptr m_error;

    void return_void() noexcept { }
    void unhandled_exception() noexcept { m_error = std::current_exception(); }
    void take()
    {
        if (m_error)
            std::rethrow_exception(m_error);
    }
};

}

template<typename T>
class [[nodiscard]] Async {
public:
    struct promise_type : detail::AsyncPromiseBase<T> {
        Async get_return_object() noexcept { return Async(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        auto final_suspend() noexcept
        {
            struct ToContinuation {
                bool await_ready() noexcept { return false; }
                std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> self) noexcept
                {
                    return self.promise().m_continuation;
                }
                void await_resume() noexcept { }
            };
            return ToContinuation {};
        }
    };

    Async(Async&& other) noexcept
        : m_handle(std::exchange(other.m_handle, {}))
    {
    }
    Async& operator=(Async&& other) noexcept
    {
        if (this != &other) {
            if (m_handle)
                m_handle.destroy();
            m_handle = std::exchange(other.m_handle, {});
        }
        return *this;
    }
    ~Async()
    {
        if (m_handle)
            m_handle.destroy();
    }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept
    {
        m_handle.promise().m_continuation = awaiting;
        return m_handle;
    }
    T await_resume() { return m_handle.promise().take(); }

private:
    explicit Async(std::coroutine_handle<promise_type> handle)
        : m_handle(handle)
    {
    }
    std::coroutine_handle<promise_type> m_handle;
};

// The owner of tasks: a component instance, or the root for the whole run. Copying is not allowed;
// moving hands the tasks over.
//
// `spawn` may be called from any thread. Destroy the scope (or call cancel_all) on the thread of
// the executor its tasks run on, for instance from an unmount hook or from one of its own tasks
// (which then ends at its next suspension).
class TaskScope {
public:
    TaskScope();
    ~TaskScope();
    TaskScope(TaskScope&&) noexcept;
    TaskScope& operator=(TaskScope&&) noexcept;
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;

    // Starts `task` on `executor`: its first step runs from the executor's queue, never inside this
    // call. The scope owns the task until it ends.
    void spawn(Executor& executor, Task task);
    // Runs an Async<void> as a task of its own.
    void spawn(Executor& executor, Async<void> body);

    // Destroys every task of the scope wherever it is suspended; the scope can spawn again.
    void cancel_all();
    // How many of its tasks have not ended.
    size_t size() const;

private:
    std::shared_ptr<detail::ScopeCore> m_core;
};

// Awaitable of sleep_for.
class [[nodiscard]] SleepAwaiter {
public:
    SleepAwaiter(Executor* executor, Duration delay)
        : m_executor(executor)
        , m_delay(delay)
    {
    }
    SleepAwaiter(const SleepAwaiter&) = delete;
    SleepAwaiter& operator=(const SleepAwaiter&) = delete;
    ~SleepAwaiter()
    {
        if (m_wakeup)
            m_wakeup->cancel();
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() const noexcept { }

private:
    Executor* m_executor;
    Duration m_delay;
    std::shared_ptr<detail::Wakeup> m_wakeup;
};

// In a task: suspends it for `delay` on the clock of `executor` (virtual time under a
// ManualExecutor), then resumes it on its own executor. A delay of zero or less still lets the
// executor run what was posted before.
inline SleepAwaiter sleep_for(Executor& executor, Duration delay) { return SleepAwaiter(&executor, delay); }
// The same on the task's own executor.
inline SleepAwaiter sleep_for(Duration delay) { return SleepAwaiter(nullptr, delay); }

// In a task: the executor it runs on. Aborts outside tasks.
Executor& current_executor();

}
