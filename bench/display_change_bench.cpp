// From a monitor change asked of a Wayland compositor to the hub's display watcher on its UI thread, the
// part of "a monitor change to the page" that is each back end's own (the rest, the page brought up to
// date, is the same code on every back end and bench/plug_to_ready.mjs times it on X11). The clock
// starts when the change is asked for, before the compositor can announce it: another client hears
// the announcement at about the moment the hub does, sometimes after it, so a figure counted from its
// hearing came out negative. That client's hearing, from the same start, is printed beside it as the
// compositor's own share:
//   - KWin: the second output moved through KWin's output management, announced to every client of
//     KWin's output devices; another client of its own hears it (the KDE tests' private KWin).
//   - Mutter: another program's virtual monitor made, announced by MonitorsChanged on the session bus;
//     another bus connection hears it (the GNOME tests' private headless Mutter).
// The changes are made from a thread of their own while the UI thread runs the hub's executor, as the
// window's main loop would. Prints the median and the 99th percentile of each, for the hub and for the
// other client; goal: the hub's 99th percentile within 50 ms of the other client's, so that a slow turn
// of the compositor's own counts against neither. Exits 1 when a goal is missed; a compositor that is
// not installed is skipped, saying so.
//
//   zo_display_change_bench [changes]

#include <platform/gnome/mutter_bus.hpp>
#include <platform/gnome/tests/gnome_harness.hpp>
#include <platform/kde/kwin_connection.hpp>
#include <platform/kde/tests/kde_harness.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace zelo_orbyx::platform;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double goal_ms = 50;

// When each announcement came, as one side heard it.
class Heard {
public:
    void now()
    {
        std::lock_guard lock(m_mutex);
        m_times.push_back(Clock::now());
    }
    size_t count() const
    {
        std::lock_guard lock(m_mutex);
        return m_times.size();
    }
    Clock::time_point at(size_t index) const
    {
        std::lock_guard lock(m_mutex);
        return m_times.at(index);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Clock::time_point> m_times;
};

double quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(q * values.size()))];
}

struct Latencies {
    // From the change asked for to the first call of the hub's watcher after it.
    std::vector<double> hub;
    // From the change asked for to the first announcement the other client heard after it.
    std::vector<double> outside;
};

// Each change made on a thread of its own while `ui` runs here.
Latencies latencies(zo::runtime::ManualExecutor& ui, Displays& displays, Heard& outside, int changes, std::function<void(int)> change)
{
    Heard hub;
    auto watch = displays.watch_changes([&] { hub.now(); });
    if (!watch) {
        fmt::print(stderr, "no display watch: {}\n", watch.error().message);
        std::exit(2);
    }
    Latencies measured;
    for (int i = 0; i < changes; ++i) {
        ui.run_until_idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ui.run_until_idle();
        size_t const outside_before = outside.count();
        size_t const hub_before = hub.count();
        std::atomic<bool> made { false };
        auto const asked = Clock::now();
        std::thread changer([&] {
            change(i);
            made = true;
        });
        auto const deadline = Clock::now() + std::chrono::seconds(20);
        while ((hub.count() == hub_before || outside.count() == outside_before || !made) && Clock::now() < deadline)
            ui.run_until_idle();
        changer.join();
        if (hub.count() == hub_before || outside.count() == outside_before) {
            fmt::print(stderr, "change {} was not heard by {}\n", i, hub.count() == hub_before ? "the hub" : "the outside");
            std::exit(2);
        }
        auto const since_asked = [&](Clock::time_point heard) { return std::chrono::duration<double, std::milli>(heard - asked).count(); };
        measured.hub.push_back(since_asked(hub.at(hub_before)));
        measured.outside.push_back(since_asked(outside.at(outside_before)));
    }
    return measured;
}

bool report(std::string_view what, Latencies const& measured)
{
    double const p99 = quantile(measured.hub, 0.99);
    double const outside_p99 = quantile(measured.outside, 0.99);
    bool const met = p99 <= outside_p99 + goal_ms;
    fmt::print("{:<44} median {:>6.2f} ms   p99 {:>6.2f} ms   ({} changes; goal p99 <= {:.2f} ms) {}\n", what, quantile(measured.hub, 0.5), p99,
        measured.hub.size(), outside_p99 + goal_ms, met ? "met" : "MISSED");
    fmt::print("{:<44} median {:>6.2f} ms   p99 {:>6.2f} ms\n", "  another client heard it", quantile(measured.outside, 0.5), outside_p99);
    return met;
}

bool kwin(int changes)
{
    if (auto why = kde::testing::KdeHarness::unavailable()) {
        fmt::print("KWin: skipped, {}\n", *why);
        return true;
    }
    kde::testing::KdeHarness harness;
    auto observer = kde::KwinConnection::connect();
    if (!observer || !harness.platform.displays) {
        fmt::print(stderr, "no private KWin session\n");
        return false;
    }
    Heard outside;
    auto const heard = (*observer)->watch([&] { outside.now(); });
    auto measured = latencies(harness.ui, *harness.platform.displays, outside, changes, [&](int i) { harness.plug_display(i % 2 ? 1920 : 2200, 0, 0); });
    return report("KWin output change asked -> the hub's watcher", measured);
}

bool mutter(int changes)
{
    if (auto why = gnome::testing::GnomeHarness::unavailable()) {
        fmt::print("Mutter: skipped, {}\n", *why);
        return true;
    }
    gnome::testing::GnomeHarness harness;
    auto observer = zo::linux_session::SessionBus::create();
    if (!observer || !harness.platform.displays) {
        fmt::print(stderr, "no private GNOME session\n");
        return false;
    }
    Heard outside;
    auto const heard = (*observer)->subscribe(
        gnome::display_config_name, gnome::display_config_name, "MonitorsChanged", gnome::display_config_path, [&](GVariant*) { outside.now(); });
    auto measured = latencies(harness.ui, *harness.platform.displays, outside, changes,
        [&](int i) { harness.plug_display(0, 640 + 16 * static_cast<uint32_t>(i), 480); });
    return report("Mutter monitor asked -> the hub's watcher", measured);
}

}

int main(int argc, char** argv)
{
    int const changes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    bool const kwin_met = kwin(changes);
    // Each of Mutter's changes is a virtual monitor of its own, which takes longer to make.
    bool const mutter_met = mutter(std::max(1, changes / 3));
    return kwin_met && mutter_met ? 0 : 1;
}
