#pragma once

// When the frame being drawn will show: the first refresh of the glasses' monitor after now, from
// the refreshes the window system reported frames shown at (their time and count); without a
// report, one refresh of 60 Hz from now. Any thread; one at a time.

#include <chrono>
#include <cstdint>
#include <optional>

namespace zo::renderer {

class FrameClock {
public:
    using Clock = std::chrono::steady_clock;

    // A frame was shown at `at`, the refresh numbered `count`.
    void shown(Clock::time_point at, uint64_t count);

    Clock::time_point next(Clock::time_point now) const;
    Clock::duration period() const { return m_period; }

private:
    std::optional<Clock::time_point> m_last;
    uint64_t m_last_count { 0 };
    Clock::duration m_period { std::chrono::nanoseconds(16'666'667) };
};

}
