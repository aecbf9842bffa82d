#pragma once

// When the frame being drawn will show: the refresh of the glasses' monitor it reaches, from the
// refreshes the window system reported frames shown at (their time and count). Where the window
// system tells which frame showed when, the clock also learns how long drawing takes and how long
// before a refresh a swap must come to make it, so that a frame started now is given the refresh
// it will truly reach; without a report, one refresh of 60 Hz from now. Any thread; one at a time.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace zo::renderer {

class FrameClock {
public:
    using Clock = std::chrono::steady_clock;

    // A frame was shown at `at`, the refresh numbered `count`.
    void shown(Clock::time_point at, uint64_t count);
    // The frame begun at `started` (when its pose was taken) and swapped at `swapped` was shown at
    // `at`, the refresh numbered `count`.
    void presented(Clock::time_point started, Clock::time_point swapped, Clock::time_point at, uint64_t count);

    // The refresh a frame begun at `now` shows at.
    Clock::time_point next(Clock::time_point now) const;
    Clock::duration period() const { return m_period; }

private:
    // The rate is measured from the first report of a steady run of them to the newest, so that
    // the reports' own jitter shrinks as the run grows.
    std::optional<Clock::time_point> m_first;
    uint64_t m_first_count { 0 };
    std::optional<Clock::time_point> m_last;
    uint64_t m_last_count { 0 };
    Clock::duration m_period { std::chrono::nanoseconds(16'666'667) };

    // Of the latest frames: how long each took from its start to its swap, and from its swap to the
    // refresh that showed it.
    static constexpr std::size_t remembered = 31;
    std::array<Clock::duration, remembered> m_drawing {};
    std::array<Clock::duration, remembered> m_to_screen {};
    std::size_t m_presented { 0 };
    Clock::duration m_drawing_median {};
    Clock::duration m_latch {};
};

}
