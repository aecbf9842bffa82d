#include <sensor/tracker.hpp>

#include <zo/log.hpp>

#include <fmt/format.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <utility>

namespace zo::renderer::sensor {

namespace {

constexpr std::string_view log_target = "zo::renderer::sensor";
// How fast the clock offset may grow, in nanoseconds of the steady clock for each of the device's.
constexpr double drift_allowance = 50e-6;
constexpr auto store_interval = std::chrono::seconds(10);
// How far ahead a pose is compared for the descriptor: about what the drawing thread predicts
// over, so that a head that stops turning (its rate gone, its orientation still) wakes it too.
constexpr double moved_lead = 0.03;

}

PoseSlot::PoseSlot()
    : m_moved(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

PoseSlot::~PoseSlot()
{
    if (m_moved >= 0)
        ::close(m_moved);
}

void PoseSlot::signal()
{
    uint64_t one = 1;
    [[maybe_unused]] auto _ = ::write(m_moved, &one, sizeof one);
}

void PoseSlot::publish(PoseSample const& sample)
{
    uint64_t const sequence = m_sequence.load(std::memory_order_relaxed);
    m_sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    double const values[] = { sample.orientation.w, sample.orientation.x, sample.orientation.y, sample.orientation.z, sample.rate.x, sample.rate.y,
        sample.rate.z };
    for (std::size_t i = 0; i < m_values.size(); ++i)
        m_values[i].store(values[i], std::memory_order_relaxed);
    m_time.store(sample.time.time_since_epoch().count(), std::memory_order_relaxed);
    m_calibrating.store(sample.calibrating, std::memory_order_relaxed);
    m_present.store(true, std::memory_order_relaxed);
    m_sequence.store(sequence + 2, std::memory_order_release);

    bool const moved = !m_signalled || m_signalled->calibrating != sample.calibrating
        || angle_between(m_signalled->orientation, sample.orientation) > moved_angle
        || angle_between(predict(m_signalled->orientation, m_signalled->rate, moved_lead), predict(sample.orientation, sample.rate, moved_lead))
            > moved_angle;
    if (moved) {
        m_signalled = sample;
        m_moved_since = true;
    }
}

void PoseSlot::announce()
{
    if (std::exchange(m_moved_since, false))
        signal();
}

void PoseSlot::clear()
{
    uint64_t const sequence = m_sequence.load(std::memory_order_relaxed);
    m_sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    m_present.store(false, std::memory_order_relaxed);
    m_sequence.store(sequence + 2, std::memory_order_release);
    m_signalled.reset();
    m_moved_since = false;
    signal();
}

std::optional<PoseSample> PoseSlot::latest() const
{
    for (;;) {
        uint64_t const before = m_sequence.load(std::memory_order_acquire);
        if (before & 1)
            continue;
        bool const present = m_present.load(std::memory_order_relaxed);
        double values[7];
        for (std::size_t i = 0; i < m_values.size(); ++i)
            values[i] = m_values[i].load(std::memory_order_relaxed);
        int64_t const time = m_time.load(std::memory_order_relaxed);
        bool const calibrating = m_calibrating.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (m_sequence.load(std::memory_order_relaxed) != before)
            continue;
        if (!present)
            return std::nullopt;
        return PoseSample { std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(time)),
            glm::dquat(values[0], values[1], values[2], values[3]), glm::dvec3(values[4], values[5], values[6]), calibrating };
    }
}

PoseWanted::Clock::time_point PoseWanted::pause_end(Clock::time_point now, Clock::duration batch) const
{
    // Enough for the thread to wake and fuse a batch.
    constexpr auto ahead = std::chrono::microseconds(500);
    auto const read_at = Clock::time_point(Clock::duration(m_at.load(std::memory_order_relaxed))) - ahead;
    return read_at > now && read_at < now + batch ? read_at : now + batch;
}

glm::dquat predicted(PoseSample const& sample, std::chrono::steady_clock::time_point shown_at)
{
    double const ahead = std::chrono::duration<double>(shown_at - sample.time).count();
    return predict(sample.orientation, sample.rate, ahead);
}

HeadTracker::HeadTracker(PoseSlot& slot, std::optional<BiasStore> store)
    : m_slot(slot)
    , m_store(std::move(store))
{
}

void HeadTracker::start(std::string device)
{
    m_device = std::move(device);
    m_filter.reset();
    m_started = false;
    m_offset.reset();
}

void HeadTracker::feed(ImuSample const& sample, std::chrono::steady_clock::time_point read_at)
{
    if (!m_started) {
        m_started = true;
        m_band = temperature_band(sample.temperature);
        std::optional<glm::dvec3> bias;
        if (m_store) {
            auto found = m_store->find(m_device, m_band);
            if (!found)
                zo::log::error(log_target, "the learned gyro biases do not read: {}", found.error().message);
            else
                bias = *found;
        }
        if (bias)
            zo::log::info(log_target, "head tracking: the gyro's bias at {} °C is known from an earlier start", m_band);
        else
            zo::log::info(log_target, "head tracking: calibrating; the gyro's bias is learned while the glasses are still");
        m_filter.emplace(bias);
    }
    bool const was_calibrating = !m_filter->bias();
    m_filter->update(sample);

    int64_t const read_ns = read_at.time_since_epoch().count();
    int64_t const offset = read_ns - static_cast<int64_t>(sample.time_ns);
    if (!m_offset)
        m_offset = offset;
    else
        m_offset = std::min(offset, *m_offset + static_cast<int64_t>(static_cast<double>(sample.time_ns - m_last_device_ns) * drift_allowance));
    m_last_device_ns = sample.time_ns;
    auto const taken = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(static_cast<int64_t>(sample.time_ns) + *m_offset));

    m_slot.publish({ taken, m_filter->orientation(), m_filter->world_rate(), !m_filter->bias() });

    if (m_filter->take_bias_changed()) {
        if (was_calibrating)
            zo::log::info(log_target, "head tracking: the gyro's bias is learned");
        auto const band = temperature_band(sample.temperature);
        if (m_store && (read_at - m_last_store >= store_interval || was_calibrating || band != m_band)) {
            m_band = band;
            m_last_store = read_at;
            if (auto stored = m_store->store(m_device, m_band, *m_filter->bias()); !stored)
                zo::log::error(log_target, "the learned gyro bias is not kept: {}", stored.error().message);
        }
    }
}

void HeadTracker::stop()
{
    m_slot.clear();
    m_filter.reset();
    m_started = false;
}

}
