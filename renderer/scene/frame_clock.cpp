#include <scene/frame_clock.hpp>

#include <algorithm>

namespace zo::renderer {

namespace {

// Refresh rates from 20 to 240 Hz; a report outside them is a glitch of the count or the clock.
constexpr auto shortest_period = std::chrono::microseconds(4166);
constexpr auto longest_period = std::chrono::microseconds(50000);

}

void FrameClock::shown(Clock::time_point at, uint64_t count)
{
    if (m_last && count > m_last_count && at > *m_last) {
        auto const period = (at - *m_last) / static_cast<int64_t>(count - m_last_count);
        if (period >= shortest_period && period <= longest_period)
            m_period = period;
    }
    m_last = at;
    m_last_count = count;
}

FrameClock::Clock::time_point FrameClock::next(Clock::time_point now) const
{
    if (!m_last || *m_last > now + m_period)
        return now + m_period;
    auto const since = now - *m_last;
    auto const refreshes = since / m_period + 1;
    return *m_last + refreshes * m_period;
}

}
