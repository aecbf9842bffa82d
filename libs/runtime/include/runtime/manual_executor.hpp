#pragma once

// The executor of tests: nothing runs until the test drives it, and time is virtual, so a path that
// waits one second five times runs in no real time and always in the same order.
//
// `post`, `post_after` and `now` may be called from any thread (services under test post from their
// own threads). Everything else is for the thread that drives the executor, the test's thread.

#include <runtime/executor.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace zo::runtime {

class ManualExecutor final : public Executor {
public:
    // The virtual clock starts at `start`.
    explicit ManualExecutor(TimePoint start = TimePoint {});
    ~ManualExecutor() override;
    ManualExecutor(const ManualExecutor&) = delete;
    ManualExecutor& operator=(const ManualExecutor&) = delete;

    void post(std::function<void()> fn) override;
    void post_after(Duration delay, std::function<void()> fn) override;
    TimePoint now() const override;

    // Runs posted work, including work posted meanwhile, and timers already due, until nothing is
    // ready. The clock does not move. Returns how many functions ran. An exception thrown by a
    // function propagates to the caller.
    size_t run_until_idle();

    // Moves the clock forward by `delta`, stopping at each due timer in time order (ties in posting
    // order) to run it and then everything ready, so timers set by timers within the span run too.
    // Returns how many functions ran.
    size_t advance(Duration delta);

    // Runs ready work and waits, in real time, for posts from other threads, until `done` returns
    // true or `timeout` has passed; `done` is checked after each batch of work and every few
    // milliseconds. The virtual clock does not move. Returns the last value of `done`.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    // When the earliest pending timer is due, if any.
    std::optional<TimePoint> next_timer() const;
    // Posted functions not yet run plus pending timers.
    size_t pending() const;

private:
    struct Timer {
        TimePoint due;
        uint64_t sequence;
        std::function<void()> fn;
    };
    // Takes the next ready function: posted work first, then a timer due by `limit`.
    std::optional<std::function<void()>> take_ready(TimePoint limit, bool move_clock);

    mutable std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_ready;
    std::vector<Timer> m_timers;
    uint64_t m_next_sequence { 0 };
    TimePoint m_now;
};

}
