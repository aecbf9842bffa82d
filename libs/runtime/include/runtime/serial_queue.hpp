#pragma once

// Short blocking jobs that must keep their order (settings saves): they run one at a time, in the
// order they were queued, on the background runtime. Each job is a handler of its own, so other
// work of the runtime runs between two jobs, and a queue never holds more than one worker.
//
//     zo::runtime::SerialQueue saves(background);
//     saves.post([store, bytes] { (void)store.save_bytes("key", bytes); });
//     bool written = co_await saves.run(save);    // in a task, resumed on its own executor
//     saves.wait_idle(std::chrono::seconds(3));   // at exit
//
// Jobs queued when the queue object goes away still run: each holds the queue's state. Jobs not yet
// started when the runtime stops are dropped with it; wait for them first.
//
// Threads: post, post_after, run (in a task), idle and unfinished from any thread; wait_idle from
// any thread but a worker of the runtime, which would wait for itself.

#include <runtime/background.hpp>
#include <runtime/executor.hpp>
#include <runtime/handoff.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace zo::runtime {

class SerialQueue;

namespace detail {

struct OnSerialQueue {
    SerialQueue* queue;

    template<typename Job>
    void operator()(Job job) const;
};

}

// Awaitable of SerialQueue::run.
template<typename F>
using SerialRunAwaiter = HandoffAwaiter<F, detail::OnSerialQueue>;

class SerialQueue {
public:
    // `runtime` must outlive every job queued here.
    explicit SerialQueue(BackgroundRuntime& runtime);
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Queues `job` behind every job queued before it. An exception that escapes it is logged.
    void post(std::function<void()> job);
    // Queues `job` once `delay` has passed, behind every job queued by then. It counts as unfinished
    // from now, so a wait for the queue waits for it too.
    void post_after(Duration delay, std::function<void()> job);

    // In a task: runs `fn` as a job of the queue and resumes the task on its own executor with fn's
    // result; an exception from fn is rethrown in the task. A task destroyed meanwhile is not
    // resumed, and fn still runs. Name a lambda whose captures have destructors first, as with
    // run_on.
    template<typename F>
    SerialRunAwaiter<std::decay_t<F>> run(F&& fn)
    {
        static_assert(detail::safe_in_co_await<F>(),
            "SerialQueue::run: name a callable whose captures have destructors in a local first (GCC destroys the temporary twice)");
        return SerialRunAwaiter<std::decay_t<F>>(detail::OnSerialQueue { this }, std::forward<F>(fn));
    }

    // Waits until every job queued before the call has ended, at most `timeout` of the steady
    // clock. True when they all have.
    [[nodiscard]] bool wait_idle(Duration timeout) const;

    // Jobs queued and not yet ended (the one running included).
    size_t unfinished() const;
    bool idle() const { return unfinished() == 0; }

private:
    struct State;
    static void enqueue(const std::shared_ptr<State>&, std::function<void()> job);
    static void run_next(const std::shared_ptr<State>&);

    std::shared_ptr<State> m_state;
};

template<typename Job>
void detail::OnSerialQueue::operator()(Job job) const
{
    // std::function wants a copyable callable; the job itself may be move-only.
    auto shared = std::make_shared<Job>(std::move(job));
    queue->post([shared] { (*shared)(); });
}

}
