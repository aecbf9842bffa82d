#pragma once

// Blocking calls that may take long (a request to a server that can stall for its whole time-out)
// get a thread of their own, so that they never hold one of the background runtime's few workers.
//
//     auto fetch = [config, cancelled] { return fetch_versions(*config, *cancelled); };
//     auto response = co_await run_on_own_thread(fetch);
//
// The thread is detached. It owns fn and shares only the handoff's state with the awaiting task, so
// destroying the task while fn runs leaves the thread nothing of the task's to touch; fn's captures
// end on the thread once fn returns. Ending fn early is fn's business: give it a flag that the
// task's destruction sets (and which it holds through a shared pointer).
//
// Threads: run_on_own_thread in a task only; the counts and the wait from any thread.

#include <runtime/executor.hpp>
#include <runtime/handoff.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

namespace zo::runtime {

namespace detail {

void own_thread_started();
void own_thread_ended();

struct OnOwnThread {
    template<typename Job>
    void operator()(Job job) const
    {
        own_thread_started();
        try {
            std::thread([job = std::move(job)]() mutable {
                {
                    // fn and its captures end before the thread counts as ended.
                    Job owned(std::move(job));
                    owned();
                }
                own_thread_ended();
            }).detach();
        } catch (...) {
            own_thread_ended();
            throw;
        }
    }
};

}

// Sets the flag when it goes, however the task holding it ends: at the hub's exit a task is
// destroyed where it waits, and the thread's work then stops at its next look at the flag.
class CancelOnExit {
public:
    explicit CancelOnExit(std::shared_ptr<std::atomic<bool>> flag)
        : m_flag(std::move(flag))
    {
    }
    CancelOnExit(const CancelOnExit&) = delete;
    CancelOnExit& operator=(const CancelOnExit&) = delete;
    ~CancelOnExit() { m_flag->store(true); }

private:
    std::shared_ptr<std::atomic<bool>> m_flag;
};

// Awaitable of run_on_own_thread.
template<typename F>
using OwnThreadAwaiter = HandoffAwaiter<F, detail::OnOwnThread>;

// In a task: runs `fn` on a new thread and resumes the task on its own executor with fn's result;
// an exception from fn (or a thread that cannot be started) is rethrown in the task. Name a lambda
// whose captures have destructors first, as with run_on.
template<typename F>
OwnThreadAwaiter<std::decay_t<F>> run_on_own_thread(F&& fn)
{
    static_assert(detail::safe_in_co_await<F>(),
        "run_on_own_thread: name a callable whose captures have destructors in a local first (GCC destroys the temporary twice)");
    return OwnThreadAwaiter<std::decay_t<F>>(detail::OnOwnThread {}, std::forward<F>(fn));
}

// How many threads of run_on_own_thread have not ended yet, in the whole process.
size_t own_threads_running();

// Waits until every thread of run_on_own_thread has ended, at most `timeout` of the steady clock.
// At exit, after the tasks that started them are gone (which should have told their functions to
// end), so that none is still at work while the process tears down what it uses. True when none
// is left.
bool wait_for_own_threads(Duration timeout);

}
