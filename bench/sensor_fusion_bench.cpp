// The glasses' sensor reading and fusion at 1 kHz, as the renderer runs it: the replay sensor (a
// thread that takes the readings due in batches, as the kernel queues them, and feeds the head
// tracker) playing a sinusoidal head turn, the CPU time of this process over a stretch as a share
// of one core (the goal: at most 0.5 %). The baseline, measured in the same run: a bare thread that
// wakes at each reading's time and does nothing, which is what one wake a reading at 1 kHz costs
// before any reading is looked at. The filter's own cost for a reading, in a tight loop, is printed
// for the record. Exits 1 when the goal is missed.
//
//   sensor_fusion_bench [seconds]

#include <sensor/protocol.hpp>
#include <sensor/sensors.hpp>
#include <sensor/tracker.hpp>

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <thread>

#include <time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double goal_percent = 0.5;

// This process's CPU time, all threads, in seconds.
double process_cpu()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The share of a core this process used while `work` ran for `seconds`.
template<typename Work>
double share_of_a_core(double seconds, Work&& work)
{
    double const before = process_cpu();
    auto const start = Clock::now();
    work(seconds);
    double const elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return (process_cpu() - before) / elapsed * 100;
}

// A head turning left and right, peaking at 120 degrees a second, one turn every two seconds.
double rate_at(int i) { return 120 * std::sin(2 * std::numbers::pi * i / 2000.0); }

}

int main(int argc, char** argv)
{
    double const seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 10;
    char pattern[] = "/tmp/zo_sensor_bench_XXXXXX";
    std::filesystem::path const folder = ::mkdtemp(pattern);
    auto const replay = folder / "turn.txt";
    int const readings = static_cast<int>((seconds + 2) * 1000);
    {
        std::ofstream file(replay);
        for (int i = 1; i <= readings; ++i)
            file << fmt::format("{:.3f} 0 {:.4f} 0 0 1 0\n", i / 1000.0, rate_at(i));
    }

    double const bare = share_of_a_core(seconds, [](double stretch) {
        std::mutex mutex;
        std::condition_variable wake;
        auto const start = Clock::now();
        for (int i = 1; i <= static_cast<int>(stretch * 1000); ++i) {
            std::unique_lock lock(mutex);
            wake.wait_until(lock, start + std::chrono::milliseconds(i), [] { return false; });
        }
    });

    auto sensor = zo::renderer::sensor::open_replay_sensor(replay);
    if (!sensor) {
        fmt::print(stderr, "{}\n", sensor.error().message);
        return 2;
    }
    // The first second: the thread starts and the filter begins; the stretch after it is the steady cost.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double const replayed = share_of_a_core(seconds, [](double stretch) { std::this_thread::sleep_for(std::chrono::duration<double>(stretch)); });
    bool const posed = (*sensor)->pose_at(Clock::now()).has_value();
    (*sensor).reset();

    // The filter alone, as fast as it goes.
    zo::renderer::sensor::PoseSlot slot;
    zo::renderer::sensor::HeadTracker tracker(slot, std::nullopt);
    tracker.start("bench");
    int const fed = 200000;
    auto const fed_from = Clock::now();
    double const cpu_from = process_cpu();
    for (int i = 1; i <= fed; ++i) {
        zo::renderer::sensor::ImuSample sample;
        sample.time_ns = static_cast<uint64_t>(i) * 1000000;
        sample.gyro = glm::dvec3(0, rate_at(i) * std::numbers::pi / 180, 0);
        sample.accel = glm::dvec3(0, 1, 0);
        tracker.feed(sample, fed_from + std::chrono::nanoseconds(sample.time_ns));
    }
    double const per_reading_us = (process_cpu() - cpu_from) / fed * 1e6;
    std::filesystem::remove_all(folder);
    if (!posed) {
        fmt::print(stderr, "the replay sensor gave no pose\n");
        return 2;
    }

    bool const met = replayed <= goal_percent;
    fmt::print("{:<52} {:.2f} % of a core over {:.0f} s (goal <= {:.1f} %) {}\n", "sensor reading and fusion at 1 kHz, replayed", replayed, seconds, goal_percent,
        met ? "met" : "MISSED");
    fmt::print("{:<52} {:.2f} % of a core\n", "  baseline: a bare thread waking at 1 kHz", bare);
    fmt::print("{:<52} {:.2f} us a reading, {:.2f} % of a core at 1 kHz\n", "  the filter alone", per_reading_us, per_reading_us / 10);
    return met ? 0 : 1;
}
