#pragma once

// From readings to the pose the drawing thread takes: the sensor's thread feeds a HeadTracker,
// which runs the filter, keeps the learned bias, and publishes the newest pose in a PoseSlot that
// the drawing thread reads without a lock.

#include <sensor/bias_store.hpp>
#include <sensor/orientation.hpp>

#include <array>
#include <atomic>
#include <chrono>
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

// One writer, any number of readers, no lock: a sequence count that is odd while the writer is
// at work, read before and after the values.
class PoseSlot {
public:
    void publish(PoseSample const&);
    // Nothing before the first reading and after clear().
    void clear();
    std::optional<PoseSample> latest() const;

private:
    std::atomic<uint64_t> m_sequence { 0 };
    std::atomic<bool> m_present { false };
    std::atomic<bool> m_calibrating { true };
    std::atomic<int64_t> m_time { 0 };
    std::array<std::atomic<double>, 7> m_values {};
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
