// The AR-space renderer against a bare program (bare_ar_space.cpp: the same shared-memory grab,
// upload and draw of the same textured quads, nothing else), on a private Xorg with the dummy driver
// and Mesa's software rasteriser. DUMMY0 is a 1080p desktop, DUMMY1 the glasses' monitor right of
// it; three more 1080p desktops are there for the memory figure.
//
// Launch: from the spawn to the first frame on the glasses' monitor, seen in its pixels read back
// from the X server (the middle of the monitor turning the desktop's colour); the median of several
// launches of each, taken in turns. Goal: at most 1.3 times the bare program.
//
// Memory: the proportional set size (smaps_rollup) with four 1080p panels, a few seconds after the
// first frame, both programs running at once so that they share the machine's libraries alike.
// Goal: at most 1.2 times the bare program with the same four textures.
//
// Busy desktop: a window over the 1080p desktop repainted 60 times a second by this benchmark; the
// CPU time of all the program's threads over a stretch. Goal: at most 1.2 times the bare program.
//
// A change to the swap that shows it: the desktop's middle repainted another colour at a random
// moment, to the DAMAGE event of the glasses' monitor whose pixels show it. The dummy driver has no
// vertical blank and Mesa's software swaps are image puts, so that damage of the monitor is the
// X server's own word that a swap landed. Goal: p99 at most 2 refresh intervals and at most 1.2
// times the bare program.
//
// Exits 1 when a goal is missed.
//
//   renderer_bare_bench [seconds]

// The hub's records before Xlib, whose event macros (ClientMessage) would otherwise hide their names.
#include <common_zox/json.hpp>
#include <linux_displays/edid.hpp>

#include <renderer/tests/renderer_run.hpp>

#include "measured_program.hpp"
#include <tests/x11/x_server.hpp>

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zo::renderer::testing::Colour;

constexpr double launch_goal = 1.3;
constexpr double memory_goal = 1.2;
constexpr double busy_cpu_goal = 1.2;
constexpr double latency_goal = 1.2;
constexpr double refresh_ms = 1000.0 / 60;
constexpr int width = 1920;
constexpr int height = 1080;
constexpr int glasses_x = 1920;

// The desktop's colour, far from the renderer's background and from black.
constexpr unsigned long desktop_colour = 0x204060;

struct Place {
    char const* connector;
    int x, y;
};

// DUMMY1, the glasses, sits right of the first desktop; the other desktops fill a second row.
constexpr Place desktops[] = { { "DUMMY0", 0, 0 }, { "DUMMY2", 3840, 0 }, { "DUMMY3", 0, 1080 }, { "DUMMY4", 1920, 1080 } };

common_zox::RenderingWindow monitor_record(std::string const& connector, int32_t x, int32_t y, bool primary)
{
    return zo::renderer::testing::monitor_record(zo::linux_displays::display_id(connector, std::nullopt), connector, x, y, width, height, primary);
}

using Program = zo::bench::MeasuredProgram;

Colour colour_of(unsigned long pixel) { return { static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff), static_cast<int>(pixel & 0xff) }; }

Colour pixel_at(::Display* x, int px, int py)
{
    XImage* image = XGetImage(x, DefaultRootWindow(x), px, py, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return {};
    Colour const colour = colour_of(XGetPixel(image, 0, 0));
    XDestroyImage(image);
    return colour;
}

// Near the middle of the glasses' monitor, where both programs show the middle of the first desktop;
// off it by a little, where the renderer draws no pointer.
Colour glasses_middle(::Display* x) { return pixel_at(x, glasses_x + width / 2 - 40, height / 2 - 40); }

// A window over the first desktop, painted by the benchmark through a connection of its own.
class Desktop {
public:
    explicit Desktop(std::string const& display)
        : m_x(XOpenDisplay(display.c_str()))
    {
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        // What is uncovered when a window above goes shows the desktop's colour again.
        attributes.background_pixel = desktop_colour;
        m_window = XCreateWindow(m_x, DefaultRootWindow(m_x), 0, 0, width, height, 0, CopyFromParent, InputOutput, CopyFromParent,
            CWOverrideRedirect | CWBackPixel, &attributes);
        m_gc = XCreateGC(m_x, m_window, 0, nullptr);
        XMapRaised(m_x, m_window);
        fill(desktop_colour, 0, 0, width, height);
    }

    ~Desktop() { XCloseDisplay(m_x); }

    void fill(unsigned long colour, int left, int top, unsigned w, unsigned h)
    {
        XSetForeground(m_x, m_gc, colour);
        XFillRectangle(m_x, m_window, m_gc, left, top, w, h);
        XSync(m_x, False);
    }

private:
    ::Display* m_x;
    ::Window m_window;
    GC m_gc;
};

struct Setup {
    std::string display;
    std::filesystem::path folder;
    std::string bare_path;
};

// The renderer as the hub starts it, showing the first `panels` desktops, with the hub's end of the
// link; or the bare program with the same desktops.
class Subject {
public:
    Subject(Setup const& setup, bool renderer, size_t panels, std::string const& name)
    {
        auto const folder = setup.folder / name;
        if (renderer) {
            m_hub.emplace();
            std::vector<common_zox::RenderingWindow> records;
            for (size_t i = 0; i < panels; ++i)
                records.push_back(monitor_record(desktops[i].connector, desktops[i].x, desktops[i].y, i == 0));
            common_zox::CliArgs const args { monitor_record("DUMMY1", glasses_x, 0, false), "13525", records };
            m_program.emplace(std::vector<std::string> { ZO_RENDERER_PATH, "--", "--json", common_zox::to_json(args) },
                std::vector<std::string> { "DISPLAY=" + setup.display, "ZELO_ORBYX_SOCKET_DIR=" + m_hub->folder().string() }, folder);
        } else {
            std::vector<std::string> argv { setup.bare_path, fmt::format("{},0,{},{}", glasses_x, width, height) };
            for (size_t i = 0; i < panels; ++i)
                argv.push_back(fmt::format("{},{},{},{}", desktops[i].x, desktops[i].y, width, height));
            m_program.emplace(argv, std::vector<std::string> { "DISPLAY=" + setup.display }, folder);
        }
    }

    Program& program() { return *m_program; }

private:
    std::optional<zo::renderer::testing::Hub> m_hub;
    std::optional<Program> m_program;
};

// Waits for the middle of the glasses' monitor to show `colour`; the moment it did, or nothing.
std::optional<Clock::time_point> seen(::Display* x, Colour colour, Clock::duration within)
{
    auto const deadline = Clock::now() + within;
    while (Clock::now() < deadline) {
        if (glasses_middle(x).near(colour))
            return Clock::now();
        std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
}

// Whether the desktop's colour reached the middle of the glasses' monitor in time; why not, when not.
bool first_frame_shown(::Display* x, Subject& subject, bool renderer)
{
    if (seen(x, colour_of(desktop_colour), 20s))
        return true;
    auto const colour = glasses_middle(x);
    fmt::print(stderr, "no first frame from the {}: rgb({},{},{}) on the glasses\n{}\n", renderer ? "renderer" : "bare program", colour.red, colour.green,
        colour.blue, subject.program().output());
    return false;
}

// Blanks the glasses' monitor between launches, so that no earlier frame is taken for a new one.
void blank_glasses(::Display* x)
{
    XSetWindowAttributes attributes {};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(x, DefaultScreen(x));
    ::Window const cover = XCreateWindow(x, DefaultRootWindow(x), glasses_x, 0, width, height, 0, CopyFromParent, InputOutput, CopyFromParent,
        CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(x, cover);
    XSync(x, False);
    XDestroyWindow(x, cover);
    XSync(x, False);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    if (values.empty())
        return 0;
    return values[std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())))];
}

char const* verdict(bool met) { return met ? "met" : "MISSED"; }

// Launch to the first frame; false on a miss, nullopt when it could not be measured.
std::optional<bool> launch(Setup const& setup, ::Display* x)
{
    constexpr int launches = 7;
    std::vector<double> renderer_ms;
    std::vector<double> bare_ms;
    Colour const expected = colour_of(desktop_colour);
    for (int i = 0; i < 2 * launches; ++i) {
        bool const renderer = i % 2 == 0;
        blank_glasses(x);
        auto const start = Clock::now();
        Subject subject(setup, renderer, 1, fmt::format("launch{}", i));
        auto const first = seen(x, expected, 20s);
        if (!first) {
            fmt::print(stderr, "no first frame from the {}: the middle of the glasses' monitor is rgb({},{},{})\n{}\n", renderer ? "renderer" : "bare program",
                glasses_middle(x).red, glasses_middle(x).green, glasses_middle(x).blue, subject.program().output());
            return std::nullopt;
        }
        (renderer ? renderer_ms : bare_ms).push_back(std::chrono::duration<double, std::milli>(*first - start).count());
    }
    double const ratio = median(renderer_ms) / median(bare_ms);
    bool const met = ratio <= launch_goal;
    fmt::print("{:<52} {:.0f} ms, {:.2f} x the bare program (median of {}; goal <= {:.1f} x) {}\n", "launch to the first frame on the glasses", median(renderer_ms),
        ratio, launches, launch_goal, verdict(met));
    fmt::print("{:<52} {:.0f} ms (fastest {:.0f}, slowest {:.0f}; the renderer's {:.0f} to {:.0f})\n", "  baseline: the bare program", median(bare_ms),
        *std::min_element(bare_ms.begin(), bare_ms.end()), *std::max_element(bare_ms.begin(), bare_ms.end()),
        *std::min_element(renderer_ms.begin(), renderer_ms.end()), *std::max_element(renderer_ms.begin(), renderer_ms.end()));
    return met;
}

// The proportional set size with four 1080p panels. Both programs run at once: the pages of the
// shared libraries (Mesa's compiler alone is over 50 MB) are split among every process that maps
// them, so a program measured while other programs of the machine use Mesa would seem smaller than
// one measured alone.
std::optional<bool> memory(Setup const& setup, ::Display* x)
{
    uint64_t figures[2] {};
    std::string parts[2];
    blank_glasses(x);
    Subject renderer(setup, true, std::size(desktops), "memory_renderer");
    Subject bare(setup, false, std::size(desktops), "memory_bare");
    // With four panels the renderer's wall may not put the first desktop in the middle, and either
    // program's window may be on top; a while after launch serves as well.
    if (!seen(x, colour_of(desktop_colour), 20s))
        std::this_thread::sleep_for(2s);
    // The first uploads and the allocator's first growth are over by then.
    std::this_thread::sleep_for(3s);
    Subject* const subjects[2] = { &renderer, &bare };
    for (int which = 0; which < 2; ++which) {
        if (!subjects[which]->program().running()) {
            fmt::print(stderr, "the {} ended:\n{}\n", which == 0 ? "renderer" : "bare program", subjects[which]->program().output());
            return std::nullopt;
        }
        figures[which] = subjects[which]->program().pss_kb();
        parts[which] = subjects[which]->program().pss_parts();
    }
    if (figures[0] == 0 || figures[1] == 0)
        return std::nullopt;
    double const ratio = static_cast<double>(figures[0]) / static_cast<double>(figures[1]);
    bool const met = ratio <= memory_goal;
    fmt::print("{:<52} PSS {:.1f} MB, {:.2f} x the bare program (goal <= {:.1f} x) {}\n", "memory with four 1080p panels", static_cast<double>(figures[0]) / 1024,
        ratio, memory_goal, verdict(met));
    fmt::print("{:<52} PSS {:.1f} MB\n", "  baseline: the bare program, the same four textures", static_cast<double>(figures[1]) / 1024);
    fmt::print("{:<52} {}\n", "  the renderer's biggest parts", parts[0]);
    fmt::print("{:<52} {}\n", "  the bare program's biggest parts", parts[1]);
    return met;
}

// A window over the first desktop repainted every refresh, by a thread and a connection of its own.
class Painter {
public:
    explicit Painter(std::string const& display)
        : m_thread([this, display](std::stop_token stop) {
            Desktop desktop(display);
            auto next = Clock::now();
            for (uint64_t i = 0; !stop.stop_requested(); ++i) {
                desktop.fill(i % 2 ? desktop_colour : 0x402010, 0, 0, width, height);
                ++m_paints;
                next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(refresh_ms));
                std::this_thread::sleep_until(next);
            }
        })
    {
    }

    uint64_t paints() const { return m_paints; }

private:
    std::atomic<uint64_t> m_paints { 0 };
    std::jthread m_thread;
};

// Damage of the glasses' monitor as the X server reports it, on a connection of its own: each
// rectangle is a swap's pixels landing there.
class GlassesDamage {
public:
    explicit GlassesDamage(std::string const& display)
        : m_x(XOpenDisplay(display.c_str()))
    {
        int errors = 0;
        XDamageQueryExtension(m_x, &m_events, &errors);
        m_damage = XDamageCreate(m_x, DefaultRootWindow(m_x), XDamageReportRawRectangles);
        XSync(m_x, False);
    }

    ~GlassesDamage()
    {
        XDamageDestroy(m_x, m_damage);
        XCloseDisplay(m_x);
    }

    ::Display* x() const { return m_x; }

    // Waits up to `within` for damage on the glasses' monitor; the moment it was heard, or nothing.
    std::optional<Clock::time_point> next(Clock::duration within)
    {
        auto const deadline = Clock::now() + within;
        for (;;) {
            while (XPending(m_x)) {
                XEvent event;
                XNextEvent(m_x, &event);
                if (event.type != m_events + XDamageNotify)
                    continue;
                auto const& notice = reinterpret_cast<XDamageNotifyEvent const&>(event);
                if (notice.area.x + notice.area.width > glasses_x)
                    return Clock::now();
            }
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return std::nullopt;
            pollfd watch { ConnectionNumber(m_x), POLLIN, 0 };
            ::poll(&watch, 1, static_cast<int>(left));
            // Events already read into Xlib's queue come out through XPending.
            XEventsQueued(m_x, QueuedAfterReading);
        }
    }

    // Counts damage of the glasses' monitor for a stretch: the swaps that landed there.
    uint64_t count(Clock::duration stretch)
    {
        auto const end = Clock::now() + stretch;
        uint64_t swaps = 0;
        Clock::time_point last {};
        while (Clock::now() < end) {
            auto const heard = next(end - Clock::now());
            // A swap's put may come as several rectangles within a moment.
            if (heard && *heard - last > 2ms) {
                ++swaps;
                last = *heard;
            }
        }
        return swaps;
    }

private:
    ::Display* m_x;
    int m_events { 0 };
    Damage m_damage { 0 };
};

// The CPU time of each program while the desktop changes every refresh.
std::optional<bool> busy(Setup const& setup, ::Display* x, double seconds)
{
    double percent[2] {};
    double shown[2] {};
    double painted[2] {};
    std::string threads[2];
    for (int which = 0; which < 2; ++which) {
        bool const renderer = which == 0;
        blank_glasses(x);
        Subject subject(setup, renderer, 1, renderer ? "busy_renderer" : "busy_bare");
        if (!first_frame_shown(x, subject, renderer))
            return std::nullopt;
        std::this_thread::sleep_for(2s);
        Painter painter(setup.display);
        GlassesDamage damage(setup.display);
        std::this_thread::sleep_for(1s);
        uint64_t const cpu_before = subject.program().cpu_ns();
        auto const threads_before = subject.program().threads();
        uint64_t const paints_before = painter.paints();
        auto const start = Clock::now();
        uint64_t const swaps = damage.count(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
        double const elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        percent[which] = static_cast<double>(subject.program().cpu_ns() - cpu_before) / 1e9 / elapsed * 100;
        threads[which] = subject.program().busiest_threads(threads_before, elapsed);
        shown[which] = static_cast<double>(swaps) / elapsed;
        painted[which] = static_cast<double>(painter.paints() - paints_before) / elapsed;
    }
    double const ratio = percent[0] / percent[1];
    bool const met = ratio <= busy_cpu_goal;
    fmt::print("{:<52} CPU {:.1f} % of a core, {:.2f} x the bare program (goal <= {:.1f} x) {}\n", "a 1080p desktop changing every frame at 60 Hz", percent[0],
        ratio, busy_cpu_goal, verdict(met));
    fmt::print("{:<52} CPU {:.1f} % of a core\n", "  baseline: the bare program", percent[1]);
    fmt::print("{:<52} renderer {:.1f}, bare program {:.1f} a second (the desktop painted {:.1f} and {:.1f} a second)\n", "  swaps landing on the glasses' monitor",
        shown[0], shown[1], painted[0], painted[1]);
    fmt::print("{:<52} {}\n", "  the renderer's busiest threads", threads[0]);
    fmt::print("{:<52} {}\n", "  the bare program's busiest threads", threads[1]);
    return met;
}

// From a change of the desktop's middle to the damage of the glasses' monitor whose pixels show it.
std::optional<bool> change_to_swap(Setup const& setup, ::Display* x, double seconds)
{
    constexpr unsigned long colours[] = { 0xc03030, 0x30c030 };
    std::vector<double> latencies[2];
    std::mt19937 random(43);
    std::uniform_int_distribution<int> pause_ms(20, 70);
    for (int which = 0; which < 2; ++which) {
        bool const renderer = which == 0;
        blank_glasses(x);
        Subject subject(setup, renderer, 1, renderer ? "change_renderer" : "change_bare");
        if (!first_frame_shown(x, subject, renderer))
            return std::nullopt;
        std::this_thread::sleep_for(2s);
        Desktop desktop(setup.display);
        GlassesDamage damage(setup.display);
        int const samples = std::max(50, static_cast<int>(seconds * 15));
        for (int i = 0; i < samples; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
            // What came before the change is of no interest.
            while (damage.next(0ms)) { }
            Colour const wanted = colour_of(colours[i % 2]);
            desktop.fill(colours[i % 2], width / 2 - 150, height / 2 - 150, 300, 300);
            auto const changed = Clock::now();
            std::optional<double> latency;
            while (!latency) {
                auto const heard = damage.next(2s);
                if (!heard) {
                    fmt::print(stderr, "the {} did not show a change within 2 s:\n{}\n", renderer ? "renderer" : "bare program", subject.program().output());
                    return std::nullopt;
                }
                if (glasses_middle(damage.x()).near(wanted))
                    latency = std::chrono::duration<double, std::milli>(*heard - changed).count();
            }
            latencies[which].push_back(*latency);
        }
        desktop.fill(desktop_colour, 0, 0, width, height);
    }
    double const p99 = percentile(latencies[0], 0.99);
    double const bare_p99 = percentile(latencies[1], 0.99);
    double const ratio = p99 / bare_p99;
    bool const met = p99 <= 2 * refresh_ms && ratio <= latency_goal;
    fmt::print("{:<52} p99 {:.1f} ms, {:.2f} x the bare program (goal <= {:.1f} ms and <= {:.1f} x) {}\n", "a desktop's change to the swap that shows it", p99,
        ratio, 2 * refresh_ms, latency_goal, verdict(met));
    fmt::print("{:<52} p99 {:.1f} ms\n", "  baseline: the bare program", bare_p99);
    fmt::print("{:<52} renderer {:.1f} ms, bare program {:.1f} ms ({} changes each)\n", "  medians", median(latencies[0]), median(latencies[1]),
        latencies[0].size());
    return met;
}

}

int main(int argc, char** argv)
{
    double const seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 10;
    zo::testing::XServer server;
    bool outputs = server.x() && server.xrandr("--addmode DUMMY1 1920x1080_60.00")
        && server.xrandr(fmt::format("--output DUMMY1 --mode 1920x1080_60.00 --pos {}x0", glasses_x));
    for (size_t i = 1; outputs && i < std::size(desktops); ++i)
        outputs = server.xrandr(fmt::format("--addmode {} 1920x1080_60.00", desktops[i].connector))
            && server.xrandr(fmt::format("--output {} --mode 1920x1080_60.00 --pos {}x{}", desktops[i].connector, desktops[i].x, desktops[i].y));
    if (!outputs) {
        fmt::print(stderr, "no private X server with five 1080p outputs\n");
        return 2;
    }
    char pattern[] = "/tmp/zo_renderer_bare_bench_XXXXXX";
    Setup const setup { server.display(), ::mkdtemp(pattern), ZO_BARE_PATH };
    Desktop desktop(server.display());
    ::Display* x = server.x();

    bool met = true;
    std::function<std::optional<bool>()> const figures[] = { [&] { return launch(setup, x); }, [&] { return memory(setup, x); },
        [&] { return busy(setup, x, seconds); }, [&] { return change_to_swap(setup, x, seconds); } };
    for (auto const& figure : figures) {
        auto const result = figure();
        if (!result)
            return 2;
        met = met && *result;
    }
    std::filesystem::remove_all(setup.folder);
    return met ? 0 : 1;
}
