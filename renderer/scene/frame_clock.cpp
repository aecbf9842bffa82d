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
        if (period >= shortest_period && period <= longest_period) {
            // A report far from where the run's rate puts it starts a new run: the rate or the
            // clock changed.
            auto const expected = *m_first + static_cast<int64_t>(count - m_first_count) * m_period;
            if (count > m_first_count && std::chrono::abs(at - expected) < m_period / 4) {
                auto const measured = (at - *m_first) / static_cast<int64_t>(count - m_first_count);
                if (measured >= shortest_period && measured <= longest_period)
                    m_period = measured;
            } else {
                m_period = period;
                m_first = m_last;
                m_first_count = m_last_count;
            }
        } else {
            m_first.reset();
        }
    } else {
        m_first.reset();
    }
    if (!m_first) {
        m_first = at;
        m_first_count = count;
    }
    m_last = at;
    m_last_count = count;
}

void FrameClock::presented(Clock::time_point started, Clock::time_point swapped, Clock::time_point at, uint64_t count)
{
    shown(at, count);
    if (swapped < started || at < swapped || at - swapped > 4 * m_period)
        return;
    std::size_t const slot = m_presented % remembered;
    m_drawing[slot] = swapped - started;
    m_to_screen[slot] = at - swapped;
    ++m_presented;
    std::size_t const known = std::min(m_presented, remembered);
    // The median drawing time misses the refresh for the fewest frames, whichever way their times
    // stray. A frame reaches the first refresh at least the latch after its swap, so the shortest
    // way to the screen seen comes down to the latch as swaps fall at every phase of the refresh.
    auto drawing = m_drawing;
    std::nth_element(drawing.begin(), drawing.begin() + known / 2, drawing.begin() + known);
    m_drawing_median = drawing[known / 2];
    m_latch = *std::min_element(m_to_screen.begin(), m_to_screen.begin() + known);
}

FrameClock::Clock::time_point FrameClock::next(Clock::time_point now) const
{
    if (!m_last || *m_last > now + m_period)
        return now + m_period;
    if (m_presented == 0) {
        auto const since = now - *m_last;
        auto const refreshes = since / m_period + 1;
        return *m_last + refreshes * m_period;
    }
    // The first refresh at least the latch after the swap.
    auto const due = now + m_drawing_median + m_latch;
    if (due <= *m_last)
        return *m_last;
    auto const refreshes = (due - *m_last + m_period - Clock::duration(1)) / m_period;
    return *m_last + refreshes * m_period;
}

}
