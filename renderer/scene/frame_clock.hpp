#pragma once

// When the frame being drawn will show: the refresh of the glasses' monitor it reaches, from the
// refreshes the window system reported frames shown at (their time and count). Where the window
// system tells which frame showed when, the clock also learns how long drawing takes and how long
// before a refresh a swap must come to make it, so that a frame started now is given the refresh
// it will truly reach, and a frame can be begun at the moment that makes its refresh most surely;
// without a report, one refresh of 60 Hz from now. Any thread; one at a time.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

namespace zo::renderer {

class FrameClock {
public:
    using Clock = std::chrono::steady_clock;

    // A frame begun at `start` reaches the refresh at `refresh`; swapped before `earliest_swap`, a
    // fast one could reach the refresh before.
    struct Schedule {
        Clock::time_point start;
        Clock::time_point refresh;
        Clock::time_point earliest_swap;
    };

    // A frame was shown at `at`, the refresh numbered `count`.
    void shown(Clock::time_point at, uint64_t count);
    // The frame begun at `started` (when its pose was taken) and swapped at `swapped` was shown at
    // `at`, the refresh numbered `count`.
    void presented(Clock::time_point started, Clock::time_point swapped, Clock::time_point at, uint64_t count);

    // The refresh a frame begun at `now` shows at.
    Clock::time_point next(Clock::time_point now) const;
    // The first refresh later than `after` that a frame begun no earlier than `now` reaches when
    // begun on time, and the latest moment to begin it, leaving room for the slower of the drawing
    // times seen. Nothing until frames were reported shown with their drawing times.
    std::optional<Schedule> schedule(Clock::time_point now, Clock::time_point after) const;
    Clock::duration period() const { return m_period; }
    // How long before a refresh a swap must come to make it: about how long the window system
    // takes a frame in after its swap returned.
    Clock::duration latch() const { return m_latch; }

private:
    // The refresh numbered `count` on the grid of the current run of reports.
    Clock::time_point refresh_at(uint64_t count) const;
    // The first refresh at or after `at`.
    Clock::time_point refresh_from(Clock::time_point at) const;

    // The rate is measured from the first report of a steady run of them to the newest, so that
    // the reports' own jitter shrinks as the run grows.
    std::optional<Clock::time_point> m_first;
    uint64_t m_first_count { 0 };
    std::optional<Clock::time_point> m_last;
    uint64_t m_last_count { 0 };
    Clock::duration m_period { std::chrono::nanoseconds(16'666'667) };

    // A report can come late (a server's timer that wakes late), never early: the grid lies at the
    // earliest of the latest reports against it.
    static constexpr std::size_t remembered = 31;
    std::array<Clock::duration, remembered> m_lateness {};
    std::size_t m_reports { 0 };
    Clock::duration m_offset {};

    // Of the latest frames, how long each took from its start to its swap.
    std::array<Clock::duration, remembered> m_drawing {};
    std::size_t m_presented { 0 };
    Clock::duration m_drawing_median {};
    Clock::duration m_allowance {};
    // How long before a refresh a swap must come to make it.
    Clock::duration m_latch {};
};

// The time to allow a frame from its start to its swap, of the drawing times seen (in any order):
// a frame that takes longer misses its refresh, and one that takes a refresh less reaches the
// refresh before. The allowance ends the refresh-long span that holds the most of the times, by a
// margin past the slowest of them where the span has room for it.
FrameClock::Clock::duration drawing_allowance(std::span<FrameClock::Clock::duration const> drawing, FrameClock::Clock::duration period);

}
