#include <scene/frame_clock.hpp>

#include <algorithm>
#include <vector>

namespace zo::renderer {

namespace {

using namespace std::chrono_literals;

// Refresh rates from 20 to 240 Hz; a report outside them is a glitch of the count or the clock.
constexpr auto shortest_period = std::chrono::microseconds(4166);
constexpr auto longest_period = std::chrono::microseconds(50000);
// Past the slowest drawing time seen, for the one a little slower still.
constexpr FrameClock::Clock::duration drawing_margin = 2ms;
// A report this much later than the earliest of the latest ones came late.
constexpr FrameClock::Clock::duration timely = 500us;
// A frame that missed its refresh though its swap came the latch before it moves the latch this
// far past that swap.
constexpr FrameClock::Clock::duration latch_step = 500us;

}

FrameClock::Clock::duration drawing_allowance(std::span<FrameClock::Clock::duration const> drawing, FrameClock::Clock::duration period)
{
    if (drawing.empty())
        return {};
    std::vector<FrameClock::Clock::duration> sorted(drawing.begin(), drawing.end());
    std::sort(sorted.begin(), sorted.end());
    // Of spans equally full, the slowest: a frame slowed by a busy machine is the likelier stray.
    std::size_t fastest = 0;
    std::size_t slowest = 0;
    for (std::size_t i = 0, j = 0; i < sorted.size(); ++i) {
        j = std::max(j, i);
        while (j + 1 < sorted.size() && sorted[j + 1] - sorted[i] < period)
            ++j;
        if (j - i >= slowest - fastest) {
            fastest = i;
            slowest = j;
        }
    }
    auto const room = sorted[fastest] + period - sorted[slowest];
    return sorted[slowest] + std::min(drawing_margin, room / 2);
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
                // Only a timely report refines the rate: a late one would tilt it.
                auto const measured = (at - *m_first) / static_cast<int64_t>(count - m_first_count);
                if (at - expected <= m_offset + timely && measured >= shortest_period && measured <= longest_period)
                    m_period = measured;
            } else {
                m_period = period;
                m_first = m_last;
                m_first_count = m_last_count;
                m_reports = 0;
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
        m_reports = 0;
    }
    m_last = at;
    m_last_count = count;

    m_lateness[m_reports % remembered] = at - (*m_first + static_cast<int64_t>(count - m_first_count) * m_period);
    ++m_reports;
    m_offset = *std::min_element(m_lateness.begin(), m_lateness.begin() + static_cast<std::ptrdiff_t>(std::min(m_reports, remembered)));
}

void FrameClock::presented(Clock::time_point started, Clock::time_point swapped, Clock::time_point at, uint64_t count)
{
    shown(at, count);
    if (swapped < started || at < swapped || at - swapped > 4 * m_period)
        return;
    m_drawing[m_presented % remembered] = swapped - started;
    ++m_presented;
    std::size_t const known = std::min(m_presented, remembered);
    // The median drawing time misses the refresh for the fewest frames begun at any moment,
    // whichever way their times stray.
    auto drawing = m_drawing;
    std::nth_element(drawing.begin(), drawing.begin() + static_cast<std::ptrdiff_t>(known / 2), drawing.begin() + static_cast<std::ptrdiff_t>(known));
    m_drawing_median = drawing[known / 2];
    m_allowance = drawing_allowance(std::span(m_drawing.data(), known), m_period);

    // A swap that made the first refresh after it came at least the latch before it; one that
    // missed it came less. Frames begun on schedule swap well before the latch and tell little
    // of it, so the latch is kept from all frames so far rather than the latest.
    auto const to_screen = at - swapped;
    if (m_presented == 1) {
        m_latch = to_screen;
    } else if (to_screen <= m_period) {
        m_latch = std::min(m_latch, to_screen);
    } else if (count > m_first_count) {
        auto const missed = refresh_at(count - 1) - swapped;
        if (missed >= m_latch)
            m_latch = missed + latch_step;
    }
}

FrameClock::Clock::time_point FrameClock::refresh_at(uint64_t count) const
{
    return *m_first + m_offset + (static_cast<int64_t>(count) - static_cast<int64_t>(m_first_count)) * m_period;
}

FrameClock::Clock::time_point FrameClock::refresh_from(Clock::time_point at) const
{
    auto const base = *m_first + m_offset;
    auto const since = at - base;
    auto const refreshes = since >= Clock::duration::zero() ? (since + m_period - Clock::duration(1)) / m_period : -((-since) / m_period);
    return base + refreshes * m_period;
}

FrameClock::Clock::time_point FrameClock::next(Clock::time_point now) const
{
    if (!m_last || *m_last > now + m_period)
        return now + m_period;
    if (m_presented == 0)
        return refresh_from(now + Clock::duration(1));
    // The first refresh at least the latch after the swap.
    return refresh_from(now + m_drawing_median + m_latch);
}

std::optional<FrameClock::Schedule> FrameClock::schedule(Clock::time_point now, Clock::time_point after) const
{
    if (!m_last || *m_last > now + m_period || m_presented == 0)
        return std::nullopt;
    auto const lead = m_latch + m_allowance;
    // Half a refresh past `after`, so that the grid's settling never gives that refresh again.
    auto const refresh = refresh_from(std::max(now + lead, after + m_period / 2));
    return Schedule { refresh - lead, refresh, refresh - m_period - m_latch };
}

}
