#include <sensor/replay.hpp>
#include <sensor/sensors.hpp>
#include <sensor/tracker.hpp>

#include <zo/log.hpp>

#include <fmt/format.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace zo::renderer::sensor {

namespace {

constexpr std::string_view log_target = "zo::renderer::sensor";

class ReplaySensor final : public MotionSensor {
public:
    ReplaySensor(std::filesystem::path path, std::vector<ImuSample> samples)
        : m_path(std::move(path))
        , m_samples(std::move(samples))
        , m_tracker(m_slot, std::nullopt)
    {
        m_thread = std::thread([this] { play(); });
    }

    ~ReplaySensor() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    std::string name() const override { return fmt::format("the replay {}", m_path.string()); }

    std::optional<HeadPose> pose_at(std::optional<std::chrono::steady_clock::time_point> shown_at) override
    {
        auto const sample = m_slot.latest();
        if (!sample)
            return std::nullopt;
        return HeadPose { shown_at ? predicted(*sample, *shown_at) : sample->orientation, sample->calibrating, sample->time };
    }

    int moved_descriptor() const override { return m_slot.moved_descriptor(); }

private:
    void play()
    {
        auto const start = std::chrono::steady_clock::now();
        // Where the replay's times fall on the steady clock, so that a benchmark can tell the
        // orientation its readings stand for at any moment.
        zo::log::info(log_target, "the replay plays {} readings, its time 0 at {} ns of the steady clock", m_samples.size(),
            std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count());
        m_tracker.start("replay");
        // As the glasses' reports are read: a wake for each batch, taking every reading due by
        // then in order, each fed when it was read.
        auto next = m_samples.begin();
        while (next != m_samples.end()) {
            auto const due = start + std::chrono::nanoseconds(next->time_ns);
            std::unique_lock lock(m_mutex);
            if (m_wake.wait_until(lock, due + reading_batch, [this] { return m_stop; }))
                return;
            lock.unlock();
            auto const now = std::chrono::steady_clock::now();
            for (; next != m_samples.end() && start + std::chrono::nanoseconds(next->time_ns) <= now; ++next)
                m_tracker.feed(*next, now);
            m_slot.announce();
        }
        zo::log::info(log_target, "the replay ended after {} readings; the view holds its last pose", m_samples.size());
    }

    std::filesystem::path m_path;
    std::vector<ImuSample> m_samples;
    PoseSlot m_slot;
    HeadTracker m_tracker;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop { false };
    std::thread m_thread;
};

}

zo::Result<std::unique_ptr<MotionSensor>> open_replay_sensor(std::filesystem::path const& path)
{
    std::ifstream file(path);
    if (!file)
        return zo::make_error(fmt::format("the sensor replay {} cannot be read", path.string()));
    std::stringstream text;
    text << file.rdbuf();
    auto samples = read_replay(text.str());
    if (!samples)
        return zo::make_error(fmt::format("the sensor replay {} does not read: {}", path.string(), samples.error().message));
    return std::unique_ptr<MotionSensor>(new ReplaySensor(path, std::move(*samples)));
}

}
