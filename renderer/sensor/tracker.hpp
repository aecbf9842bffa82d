#pragma once

// From readings to the pose the drawing thread takes: the sensor's thread feeds a HeadTracker,
// which runs the filter, keeps the learned bias, and publishes the newest pose in a PoseSlot that
// the drawing thread reads without a lock. The slot's descriptor wakes the drawing thread only when
// the pose moved enough to be drawn again, so that a still head costs it nothing.

#include <sensor/bias_store.hpp>
#include <sensor/orientation.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <numbers>
#include <optional>
#include <string>

namespace zo::renderer::sensor {

struct PoseSample {
    // When the reading was taken, on the steady clock.
    std::chrono::steady_clock::time_point time;
    glm::dquat orientation { 1, 0, 0, 0 };
    glm::dvec3 rate { 0 };
    // While no bias is known yet.
    bool calibrating { true };
};

// Readings come in batches of about this span: the kernel queues the glasses' reports meanwhile
// (64 of them), and one wake for several readings costs a fraction of one for each. A refresh at
// 60 Hz: the drawing thread takes one pose a refresh, and the prediction carries the newest reading
// over its age as it does over the time to the refresh.
inline constexpr auto reading_batch = std::chrono::milliseconds(16);

// The turn after which the slot's descriptor turns readable: below half of what the drawing thread
// redraws for, so that a view is never left more than one and a half of that from the head.
inline constexpr double moved_angle = 0.005 * std::numbers::pi / 180;

// One writer, any number of readers, no lock: a sequence count that is odd while the writer is
// at work, read before and after the values.
class PoseSlot {
public:
    PoseSlot();
    ~PoseSlot();
    PoseSlot(PoseSlot const&) = delete;
    PoseSlot& operator=(PoseSlot const&) = delete;

    // Writer only.
    void publish(PoseSample const&);
    // Makes the descriptor readable when a pose published since the last call moved enough: once
    // after each batch of readings, so that a batch costs one write at most.
    void announce();
    // Nothing before the first reading and after clear().
    void clear();
    // Makes the descriptor readable without a new pose, for what else the reader looks at (the
    // glasses' button).
    void signal();

    // Any thread.
    std::optional<PoseSample> latest() const;
    // An eventfd, readable once the pose appeared, went, started or stopped calibrating, or turned
    // by more than moved_angle (now or as predicted a little ahead) since the pose it was last
    // announced for; the reader empties it.
    int moved_descriptor() const { return m_moved; }

private:
    int m_moved { -1 };
    // The writer's own: the pose the descriptor last turned readable for.
    std::optional<PoseSample> m_signalled;
    bool m_moved_since { false };
    std::atomic<uint64_t> m_sequence { 0 };
    std::atomic<bool> m_present { false };
    std::atomic<bool> m_calibrating { true };
    std::atomic<int64_t> m_time { 0 };
    std::array<std::atomic<double>, 7> m_values {};
};

// When the drawing thread takes its next pose, for a reader of batches to read one right before
// it instead of up to a batch earlier. Any thread.
class PoseWanted {
public:
    using Clock = std::chrono::steady_clock;
    void set(Clock::time_point at) { m_at.store(at.time_since_epoch().count(), std::memory_order_relaxed); }
    // When a pause begun at `now` for `batch` ends: right before the pose is taken, where that
    // falls within it.
    Clock::time_point pause_end(Clock::time_point now, Clock::duration batch) const;

private:
    std::atomic<Clock::rep> m_at { 0 };
};

// The pose of `sample` predicted for `shown_at`.
glm::dquat predicted(PoseSample const&, std::chrono::steady_clock::time_point shown_at);

// The sensor thread's: one device at a time.
class HeadTracker {
public:
    // Without a store nothing is remembered between starts.
    HeadTracker(PoseSlot&, std::optional<BiasStore>);

    // A device starts streaming: the bias of its id is looked up at its first reading.
    void start(std::string device);
    // `read_at`: when the report was read, on the steady clock.
    void feed(ImuSample const&, std::chrono::steady_clock::time_point read_at);
    // The device went: the slot is cleared, so that the view stays where it is.
    void stop();

    bool running() const { return m_filter.has_value(); }

private:
    PoseSlot& m_slot;
    std::optional<BiasStore> m_store;
    std::string m_device;
    std::string m_band;
    std::optional<OrientationFilter> m_filter;
    bool m_started { false };
    // The steady clock minus the device's clock: the smallest seen is the reading with the least
    // delay, allowed to creep up for the clocks' drift.
    std::optional<int64_t> m_offset;
    uint64_t m_last_device_ns { 0 };
    std::chrono::steady_clock::time_point m_last_store {};
};

}
