#include <runtime/manual_executor.hpp>

#include <algorithm>

namespace zo::runtime {

namespace {
// The earliest timer first; among equal times the one posted first.
bool later(const auto& a, const auto& b)
{
    return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
}
}

ManualExecutor::ManualExecutor(TimePoint start)
    : m_now(start)
{
}

ManualExecutor::~ManualExecutor() = default;

void ManualExecutor::post(std::function<void()> fn)
{
    {
        std::lock_guard lock(m_mutex);
        m_ready.push_back(std::move(fn));
    }
    m_posted.notify_all();
}

void ManualExecutor::post_after(Duration delay, std::function<void()> fn)
{
    {
        std::lock_guard lock(m_mutex);
        m_timers.push_back(Timer { m_now + std::max(delay, Duration::zero()), m_next_sequence++, std::move(fn) });
        std::push_heap(m_timers.begin(), m_timers.end(), [](const Timer& a, const Timer& b) { return later(a, b); });
    }
    m_posted.notify_all();
}

TimePoint ManualExecutor::now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

std::optional<std::function<void()>> ManualExecutor::take_ready(TimePoint limit, bool move_clock)
{
    std::lock_guard lock(m_mutex);
    if (!m_ready.empty()) {
        auto fn = std::move(m_ready.front());
        m_ready.pop_front();
        return fn;
    }
    if (m_timers.empty() || m_timers.front().due > limit)
        return std::nullopt;
    std::pop_heap(m_timers.begin(), m_timers.end(), [](const Timer& a, const Timer& b) { return later(a, b); });
    Timer timer = std::move(m_timers.back());
    m_timers.pop_back();
    if (move_clock)
        m_now = std::max(m_now, timer.due);
    return std::move(timer.fn);
}

size_t ManualExecutor::run_until_idle()
{
    size_t ran = 0;
    while (auto fn = take_ready(now(), false)) {
        (*fn)();
        ++ran;
    }
    return ran;
}

size_t ManualExecutor::advance(Duration delta)
{
    const TimePoint target = now() + delta;
    size_t ran = 0;
    // Posted work always goes first, so everything a timer makes ready runs before the clock
    // moves on to the next timer.
    while (auto fn = take_ready(target, true)) {
        (*fn)();
        ++ran;
    }
    {
        std::lock_guard lock(m_mutex);
        m_now = std::max(m_now, target);
    }
    return ran;
}

bool ManualExecutor::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    // `done` may also watch state that other threads change without posting, so it is checked
    // again every few milliseconds, not only after posts.
    constexpr auto poll = std::chrono::milliseconds(5);
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        run_until_idle();
        if (done())
            return true;
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        std::unique_lock lock(m_mutex);
        m_posted.wait_until(lock, std::min(deadline, now + poll), [&] {
            return !m_ready.empty() || (!m_timers.empty() && m_timers.front().due <= m_now);
        });
    }
}

std::optional<TimePoint> ManualExecutor::next_timer() const
{
    std::lock_guard lock(m_mutex);
    if (m_timers.empty())
        return std::nullopt;
    return m_timers.front().due;
}

size_t ManualExecutor::pending() const
{
    std::lock_guard lock(m_mutex);
    return m_ready.size() + m_timers.size();
}

}
