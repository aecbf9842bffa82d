// The AR-space renderer's capture on GNOME against a bare program (bare_gnome_space.cpp: the same
// ScreenCast of the desktop's monitor through PipeWire, upload and draw of the same textured quad,
// nothing else), in the GNOME tests' private session: a headless Mutter with two 1080p virtual
// monitors, Meta-0 the desktop and Meta-1 the glasses, PipeWire and WirePlumber, Mesa's software
// rasteriser. A Wayland client of the benchmark's own paints the desktop, fullscreen on Meta-0; the
// renderer covers Meta-1 as it does the glasses, and so does the bare program.
//
// What the glasses show is read through a ScreenCast of Meta-1 of the benchmark's own: Mutter sends
// a frame of it once it painted a new picture there, so that the frame's arrival is the compositor's
// word that a swap landed, the same for both programs.
//
// A change to the swap that shows it: the desktop repainted another colour at a random moment, from
// the client's commit to the first frame of Meta-1 showing it. Both programs record the desktop's
// pictures without the cursor; the renderer follows the pointer on a second stream of its own, whose
// cost (Mutter copies each picture into it too) is the renderer's. Goal: p99 at most 2 refresh
// intervals and at most 1.2 times the bare program. The bare program is measured a second time with
// the same pointer stream, to show apart what that stream costs Mutter.
//
// Busy desktop: the desktop repainted 60 times a second; the CPU time of all the program's threads
// over a stretch. Goal: at most 1.2 times the bare program.
//
// Exits 1 when a goal is missed, 2 when it could not measure (no Mutter, PipeWire or WirePlumber).
//
//   renderer_gnome_bench [seconds]

#include <common_zox/json.hpp>
#include <linux_displays/mutter_ids.hpp>
#include <linux_media/pipewire_capture.hpp>
#include <linux_session/session_bus.hpp>

#include <platform/gnome/tests/mutter_session.hpp>
#include <renderer/tests/renderer_run.hpp>
#include <renderer/tests/wayland_client.hpp>

#include "measured_program.hpp"
#include "mutter_cast.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zelo_orbyx::platform::gnome::testing::MutterSession;
using zo::renderer::testing::Colour;

constexpr double busy_cpu_goal = 1.2;
constexpr double latency_goal = 1.2;
constexpr double refresh_ms = 1000.0 / 60;
constexpr char const* wayland_socket = "zo-test-wayland";

constexpr Colour desktop_colour { 0x20, 0x40, 0x60 };
constexpr Colour changes[] = { { 0xc0, 0x30, 0x30 }, { 0x30, 0xc0, 0x30 } };

common_zox::RenderingWindow monitor_record(std::string const& connector, std::string const& serial, int32_t x, bool primary)
{
    auto const id = zo::linux_displays::mutter_display_id(connector, "MetaVendor", "MetaVirtualMonitor", serial, "");
    return zo::renderer::testing::monitor_record(id, connector, x, 0, 1920, 1080, primary);
}

// The glasses' monitor as Mutter casts it: for each frame, when it came and the colour near its
// middle (off it by a little, where the renderer draws no pointer).
class GlassesReader {
public:
    explicit GlassesReader(std::shared_ptr<zo::linux_session::SessionBus> bus)
    {
        auto cast = zo::bench::MonitorCast::start(std::move(bus), "Meta-1", zo::bench::MonitorCast::Cursor::Hidden);
        if (!cast) {
            m_error = cast.error().message;
            return;
        }
        m_cast = std::move(*cast);
        zo::linux_media::CaptureHandlers handlers;
        handlers.frame = [this](zo::linux_media::CapturedFrame const& frame) {
            auto const now = Clock::now();
            if (!frame.pixels || frame.width < 100 || frame.height < 100)
                return;
            uint8_t const* at = frame.pixels + static_cast<std::size_t>(frame.height / 2 - 40) * frame.stride + static_cast<std::size_t>(frame.width / 2 - 40) * 4;
            bool const rgb = frame.order == zo::linux_media::PixelOrder::Rgbx || frame.order == zo::linux_media::PixelOrder::Rgba;
            Colour const colour = rgb ? Colour { at[0], at[1], at[2] } : Colour { at[2], at[1], at[0] };
            std::lock_guard lock(m_mutex);
            m_seen.push_back({ now, colour });
            if (m_seen.size() > 4096)
                m_seen.pop_front();
            ++m_frames;
        };
        handlers.ended = [this](std::string const& why) {
            std::lock_guard lock(m_mutex);
            m_error = "the cast of the glasses' monitor ended: " + why;
        };
        auto capture = zo::linux_media::PipeWireCapture::connect(m_cast->node(), { 120, -1, {} }, std::move(handlers));
        if (!capture) {
            m_error = capture.error().message;
            return;
        }
        m_capture = std::move(*capture);
    }

    ~GlassesReader() { m_capture.reset(); }

    std::optional<std::string> error()
    {
        std::lock_guard lock(m_mutex);
        if (m_error.empty())
            return std::nullopt;
        return m_error;
    }

    // The arrival of the first frame after `since` whose middle shows `colour`, waiting up to `within`.
    std::optional<Clock::time_point> first(Colour colour, Clock::time_point since, Clock::duration within)
    {
        auto const deadline = Clock::now() + within;
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                for (auto const& [at, seen] : m_seen) {
                    if (at >= since && seen.near(colour))
                        return at;
                }
            }
            if (Clock::now() > deadline)
                return std::nullopt;
            std::this_thread::sleep_for(1ms);
        }
    }

    Colour newest()
    {
        std::lock_guard lock(m_mutex);
        return m_seen.empty() ? Colour { -1, -1, -1 } : m_seen.back().second;
    }

    uint64_t frames()
    {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }

private:
    std::unique_ptr<zo::bench::MonitorCast> m_cast;
    std::unique_ptr<zo::linux_media::PipeWireCapture> m_capture;
    std::mutex m_mutex;
    std::deque<std::pair<Clock::time_point, Colour>> m_seen;
    uint64_t m_frames { 0 };
    std::string m_error;
};

struct Setup {
    std::filesystem::path folder;
    std::shared_ptr<zo::linux_session::SessionBus> bus;
    zo::renderer::testing::TwoColourWindow* desktop;
};

enum class Kind { Renderer, Bare, BareWithPointerStream };

// The renderer as the hub starts it, covering the glasses' monitor and showing the desktop, with
// the hub's end of the link; or the bare program with the same desktop, alone or with the second
// stream the renderer follows the pointer on.
class Subject {
public:
    Subject(Setup const& setup, Kind kind, std::string const& name)
    {
        auto const folder = setup.folder / name;
        if (kind == Kind::Renderer) {
            m_hub.emplace();
            common_zox::CliArgs const args { monitor_record("Meta-1", "0x01", 1920, false), "13525", { monitor_record("Meta-0", "0x00", 0, true) } };
            m_program.emplace(std::vector<std::string> { ZO_RENDERER_PATH, "--", "--json", common_zox::to_json(args) },
                std::vector<std::string> { std::string("WAYLAND_DISPLAY=") + wayland_socket, "ZELO_ORBYX_SOCKET_DIR=" + m_hub->folder().string() }, folder);
        } else {
            std::vector<std::string> command { ZO_BARE_GNOME_PATH, wayland_socket, "Meta-1", "Meta-0" };
            if (kind == Kind::BareWithPointerStream)
                command.insert(command.begin() + 1, "--pointer-stream");
            m_program.emplace(command, std::vector<std::string> {}, folder);
        }
    }

    zo::bench::MeasuredProgram& program() { return *m_program; }

private:
    std::optional<zo::renderer::testing::Hub> m_hub;
    std::optional<zo::bench::MeasuredProgram> m_program;
};

char const* verdict(bool met) { return met ? "met" : "MISSED"; }
char const* subject_name(Kind kind)
{
    switch (kind) {
    case Kind::Renderer:
        return "renderer";
    case Kind::Bare:
        return "bare program";
    case Kind::BareWithPointerStream:
        return "bare program with a pointer stream";
    }
    return "";
}

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    if (values.empty())
        return 0;
    return values[std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())))];
}

// Paints the desktop `colour` and waits for the client's commit; its moment.
Clock::time_point paint(zo::renderer::testing::TwoColourWindow& desktop, Colour colour)
{
    auto const before = desktop.last_commit().second;
    desktop.paint(colour, colour);
    for (;;) {
        auto const [at, commits] = desktop.last_commit();
        if (commits != before)
            return at;
        std::this_thread::sleep_for(100us);
    }
}

// Whether the desktop reached the glasses; why not, when not. The desktop is painted again while the
// benchmark waits, for a program that missed its first picture.
bool first_frame_shown(Setup const& setup, GlassesReader& glasses, Subject& subject, Kind kind)
{
    auto const deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
        auto const since = paint(*setup.desktop, desktop_colour);
        if (glasses.first(desktop_colour, since, 500ms))
            return true;
    }
    auto const colour = glasses.newest();
    fmt::print(stderr, "no frame of the desktop from the {}: rgb({},{},{}) on the glasses\n{}\n", subject_name(kind), colour.red, colour.green, colour.blue,
        subject.program().output());
    return false;
}

// From the client's commit of a new colour to the first frame of the glasses' monitor showing it.
std::optional<bool> change_to_swap(Setup const& setup, double seconds)
{
    Kind const kinds[] = { Kind::Renderer, Kind::Bare, Kind::BareWithPointerStream };
    std::vector<double> latencies[3];
    int repainted[3] {};
    int lost[3] {};
    std::mt19937 random(43);
    std::uniform_int_distribution<int> pause_ms(20, 70);
    for (int which = 0; which < 3; ++which) {
        Kind const kind = kinds[which];
        GlassesReader glasses(setup.bus);
        Subject subject(setup, kind, fmt::format("change_{}", which));
        if (auto why = glasses.error()) {
            fmt::print(stderr, "{}\n", *why);
            return std::nullopt;
        }
        if (!first_frame_shown(setup, glasses, subject, kind))
            return std::nullopt;
        std::this_thread::sleep_for(2s);
        int const samples = std::max(50, static_cast<int>(seconds * 15));
        for (int i = 0; i < samples; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
            Colour const wanted = changes[i % 2];
            std::optional<double> latency;
            // A repaint Mutter left out of the desktop's cast is no frame either program could show;
            // it is painted again and timed from the new commit, and counted. Mutter 43 drops them
            // from a stream that carries the cursor as metadata, which neither program's pictures do.
            for (int attempt = 0; attempt < 10 && !latency; ++attempt) {
                auto const changed = paint(*setup.desktop, wanted);
                if (auto const shown = glasses.first(wanted, changed, 1s))
                    latency = std::chrono::duration<double, std::milli>(*shown - changed).count();
                else
                    ++repainted[which];
            }
            if (!subject.program().running()) {
                fmt::print(stderr, "the {} ended:\n{}\n", subject_name(kind), subject.program().output());
                return std::nullopt;
            }
            if (latency)
                latencies[which].push_back(*latency);
            else
                ++lost[which];
        }
    }
    double const p99 = percentile(latencies[0], 0.99);
    double const bare_p99 = percentile(latencies[1], 0.99);
    double const ratio = p99 / bare_p99;
    bool const met = p99 <= 2 * refresh_ms && ratio <= latency_goal && lost[0] == 0;
    fmt::print("{:<52} p99 {:.1f} ms, {:.2f} x the bare program (goal <= {:.1f} ms and <= {:.1f} x) {}\n", "a desktop's change to the swap that shows it", p99,
        ratio, 2 * refresh_ms, latency_goal, verdict(met));
    fmt::print("{:<52} p99 {:.1f} ms\n", "  baseline: the bare program", bare_p99);
    fmt::print("{:<52} renderer {:.1f} ms, bare program {:.1f} ms ({} and {} changes shown)\n", "  medians", percentile(latencies[0], 0.5),
        percentile(latencies[1], 0.5), latencies[0].size(), latencies[1].size());
    fmt::print("{:<52} renderer {}, bare program {} times; not shown after 10 paints: {} and {}\n", "  repaints Mutter left out of the casts", repainted[0],
        repainted[1], lost[0], lost[1]);
    // Mutter 43 sends the cursor only on a stream that carries the monitor's pictures too, and a
    // stream that carries it drops pictures; the renderer's second stream is the price of the
    // pointer, paid in Mutter's copies of each picture. This reading shows it apart.
    fmt::print("{:<52} p99 {:.1f} ms, median {:.1f} ms ({} shown, {} repaints)\n", "  bare program with the renderer's pointer stream",
        percentile(latencies[2], 0.99), percentile(latencies[2], 0.5), latencies[2].size(), repainted[2]);
    fmt::print("{:<52} {}\n", "  Mutter's part",
        fmt::format("the bare program itself needs {:.1f} ms at p99 for two compositions and two casts; Mutter's copy of each picture into the "
                    "pointer stream adds {:.1f} ms to its median",
            bare_p99, percentile(latencies[2], 0.5) - percentile(latencies[1], 0.5)));
    return met;
}

// The CPU time of each program while the desktop changes every refresh.
std::optional<bool> busy(Setup const& setup, double seconds)
{
    double percent[2] {};
    double shown[2] {};
    double painted[2] {};
    std::string threads[2];
    for (int which = 0; which < 2; ++which) {
        Kind const kind = which == 0 ? Kind::Renderer : Kind::Bare;
        GlassesReader glasses(setup.bus);
        Subject subject(setup, kind, which == 0 ? "busy_renderer" : "busy_bare");
        if (auto why = glasses.error()) {
            fmt::print(stderr, "{}\n", *why);
            return std::nullopt;
        }
        if (!first_frame_shown(setup, glasses, subject, kind))
            return std::nullopt;
        std::this_thread::sleep_for(2s);
        std::atomic<uint64_t> paints { 0 };
        std::jthread painter([&](std::stop_token stop) {
            auto next = Clock::now();
            for (uint64_t i = 0; !stop.stop_requested(); ++i) {
                setup.desktop->paint(changes[i % 2], changes[i % 2]);
                ++paints;
                next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(refresh_ms));
                std::this_thread::sleep_until(next);
            }
        });
        std::this_thread::sleep_for(1s);
        uint64_t const cpu_before = subject.program().cpu_ns();
        auto const threads_before = subject.program().threads();
        uint64_t const paints_before = paints;
        uint64_t const frames_before = glasses.frames();
        auto const start = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        double const elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        percent[which] = static_cast<double>(subject.program().cpu_ns() - cpu_before) / 1e9 / elapsed * 100;
        shown[which] = static_cast<double>(glasses.frames() - frames_before) / elapsed;
        painted[which] = static_cast<double>(paints - paints_before) / elapsed;
        painter.request_stop();
        painter.join();
        threads[which] = subject.program().busiest_threads(threads_before, elapsed);
    }
    double const ratio = percent[0] / percent[1];
    bool const met = ratio <= busy_cpu_goal;
    fmt::print("{:<52} CPU {:.1f} % of a core, {:.2f} x the bare program (goal <= {:.1f} x) {}\n", "a 1080p desktop changing every frame at 60 Hz", percent[0],
        ratio, busy_cpu_goal, verdict(met));
    fmt::print("{:<52} CPU {:.1f} % of a core\n", "  baseline: the bare program", percent[1]);
    fmt::print("{:<52} renderer {:.1f}, bare program {:.1f} a second (the desktop painted {:.1f} and {:.1f} a second)\n", "  frames of the glasses' monitor",
        shown[0], shown[1], painted[0], painted[1]);
    fmt::print("{:<52} {}\n", "  the renderer's busiest threads", threads[0]);
    fmt::print("{:<52} {}\n", "  the bare program's busiest threads", threads[1]);
    return met;
}

}

int main(int argc, char** argv)
{
    double const seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 10;
    if (auto why = MutterSession::unavailable()) {
        fmt::print(stderr, "no GNOME session to measure in: {}\n", *why);
        return 2;
    }
    MutterSession session({ { "1920x1080", "1920x1080" }, true });
    if (!session.ready())
        return 2;
    auto bus = zo::linux_session::SessionBus::create();
    if (!bus) {
        fmt::print(stderr, "{}\n", bus.error().message);
        return 2;
    }
    zo::renderer::testing::TwoColourWindow desktop(wayland_socket, "Meta-0");
    if (!desktop.ready()) {
        fmt::print(stderr, "no window of the benchmark's own on Meta-0\n");
        return 2;
    }
    char pattern[] = "/tmp/zo_renderer_gnome_bench_XXXXXX";
    Setup const setup { ::mkdtemp(pattern), *bus, &desktop };

    bool met = true;
    std::function<std::optional<bool>()> const figures[] = { [&] { return change_to_swap(setup, seconds); }, [&] { return busy(setup, seconds); } };
    for (auto const& figure : figures) {
        auto const result = figure();
        if (!result)
            return 2;
        met = met && *result;
    }
    std::filesystem::remove_all(setup.folder);
    return met ? 0 : 1;
}
