#pragma once

// An executor runs functions one at a time on the one thread that drives it: the UI thread's main
// loop in the hub, the test's own thread in tests. Other threads hand work over with `post`; they
// never run the executor's work themselves.

#include <chrono>
#include <functional>

namespace zo::runtime {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;
using TimePoint = Clock::time_point;

class Executor {
public:
    virtual ~Executor() = default;

    // Any thread. Runs `fn` on the executor's thread after the work posted before it.
    virtual void post(std::function<void()> fn) = 0;

    // Any thread. Runs `fn` on the executor's thread once `delay` has passed on the executor's
    // clock. Timers due at the same moment run in the order they were posted.
    virtual void post_after(Duration delay, std::function<void()> fn) = 0;

    // Any thread. The executor's clock: the steady clock, or virtual time in tests.
    virtual TimePoint now() const = 0;
};

}
