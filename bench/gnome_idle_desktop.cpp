// What one idle virtual desktop of the GNOME back end costs the hub: the CPU time (user + system) of
// this process, whose only work is the desktop's PipeWire consumer and the bus thread, over a stretch
// of idle time, as a percentage of one core; against the same process with the bus connection alone.
// Mutter's own CPU over the same stretch is printed for the record, without a goal: it is the
// compositor's, not the hub's. Runs a headless Mutter with PipeWire and WirePlumber on a private
// bus (the tests' session). Exits 1 when the goal is missed.
//
//   gnome_idle_desktop [seconds]

#include <platform/gnome/gnome_virtual_displays.hpp>
#include <platform/gnome/mutter_bus.hpp>
#include <platform/gnome/tests/mutter_session.hpp>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

using namespace zelo_orbyx::platform::gnome;
using zelo_orbyx::platform::gnome::testing::MutterSession;

namespace {

constexpr double goal_percent = 1.0;

// utime + stime of a process, in clock ticks.
long ticks_of(std::string const& pid)
{
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 0; i < 13 && fields >> field; ++i) {
        if (i == 11 || i == 12)
            ticks += std::stol(field);
    }
    return ticks;
}

std::string mutter_pid()
{
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline");
        std::string command;
        std::getline(in, command, '\0');
        if (command == "mutter")
            return entry.path().filename();
    }
    return {};
}

struct Figures {
    double hub_percent;
    double mutter_percent;
};

Figures measure(int seconds, std::string const& mutter)
{
    auto const ticks_per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
    long const hub_before = ticks_of("self");
    long const mutter_before = mutter.empty() ? 0 : ticks_of(mutter);
    auto const started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double const elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    long const hub_after = ticks_of("self");
    long const mutter_after = mutter.empty() ? 0 : ticks_of(mutter);
    return { 100.0 * (hub_after - hub_before) / ticks_per_second / elapsed, 100.0 * (mutter_after - mutter_before) / ticks_per_second / elapsed };
}

}

int main(int argc, char** argv)
{
    int const seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (auto why = MutterSession::unavailable()) {
        std::printf("No private GNOME session: %s\n", why->c_str());
        return 1;
    }
    MutterSession session;
    if (!session.ready())
        return 1;
    auto bus = SessionBus::create();
    if (!bus) {
        std::printf("%s\n", bus.error().message.c_str());
        return 1;
    }
    // Long enough for Mutter's start-up work to be over before the measuring starts.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    auto const mutter = mutter_pid();
    auto const baseline = measure(seconds, mutter);

    GnomeVirtualDisplays virtual_displays(*bus);
    auto const id = virtual_displays.make({ .width = 1920, .height = 1080, .ppi = 110, .hi_dpi = false, .refresh_rate = 60, .name = "Idle" });
    if (!id) {
        std::printf("%s\n", id.error().message.c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    auto const frames_before = virtual_displays.frames(*id);
    auto const idle = measure(seconds, mutter);
    auto const frames = virtual_displays.frames(*id) - frames_before;

    std::printf("%s\n",
        fmt::format("One idle 1920 x 1080 virtual desktop over {} s: the hub {:.2f} % of a core (bus connection alone: {:.2f} %; goal <= {:.1f} %), "
                    "{} frames taken and given back ({} since it was made); Mutter {:.2f} % (without the desktop: {:.2f} %)",
            seconds, idle.hub_percent, baseline.hub_percent, goal_percent, frames, virtual_displays.frames(*id), idle.mutter_percent, baseline.mutter_percent)
            .c_str());
    return idle.hub_percent <= goal_percent ? 0 : 1;
}
