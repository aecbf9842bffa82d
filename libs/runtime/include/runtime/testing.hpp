#pragma once

// For tests that drive a ManualExecutor beside work that runs on real threads. The test's thread
// only.

#include <runtime/manual_executor.hpp>
#include <runtime/serial_queue.hpp>

#include <chrono>

namespace zo::runtime::testing {

// Runs the executor and waits for the queue by turns until, after a run of the executor, the queue
// has nothing left: every job that work on the executor queued has ended, and the tasks that
// awaited them have gone on (a job resumes its task before it counts as ended). False when that
// takes longer than `timeout`.
inline bool run_until_settled(ManualExecutor& executor, const SerialQueue& queue, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    auto const deadline = Clock::now() + timeout;
    for (;;) {
        executor.run_until_idle();
        if (queue.idle())
            return true;
        auto const left = deadline - Clock::now();
        if (left <= Duration::zero() || !queue.wait_idle(left))
            return false;
    }
}

}
