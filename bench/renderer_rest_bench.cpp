// The AR-space renderer at rest and after a small change, on a private Xorg with the dummy driver
// and Mesa's software rasteriser: a 1080p desktop on DUMMY0 shown on the glasses' monitor DUMMY1,
// the glasses' sensor replaced by a replay of stillness at 1 kHz.
//
// At rest: once the gyro's bias is learned and the view settled, the frames drawn, the bytes
// uploaded and the CPU time (all threads) over a stretch; the goal is nothing drawn, nothing
// uploaded and at most 1 % of a core with fusion included. The same renderer without a sensor,
// over the same stretch, is the baseline: what the renderer costs with nothing at all to do.
//
// A small change: a 100 x 100 square painted on the desktop, several times at different places;
// the bytes uploaded for each, against the frame's own bytes (the goal: at most 2 %).
//
// The renderer tells its figures on SIGUSR1 (ZELO_ORBYX_RENDERER_STATS=1). Exits 1 when a goal is
// missed.
//
//   renderer_rest_bench [seconds]

// The hub's records before Xlib, whose event macros (ClientMessage) would otherwise hide their names.
#include <common_zox/json.hpp>
#include <linux_displays/edid.hpp>

#include <renderer/tests/renderer_run.hpp>

#include "measured_program.hpp"
#include <tests/x11/x_server.hpp>

#include <X11/Xlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double rest_cpu_goal_percent = 1.0;
constexpr double change_share_goal_percent = 2.0;
constexpr uint32_t width = 1920;
constexpr uint32_t height = 1080;

common_zox::RenderingWindow monitor_record(std::string const& connector, int32_t x, bool primary)
{
    return zo::renderer::testing::monitor_record(zo::linux_displays::display_id(connector, std::nullopt), connector, x, 0, width, height, primary);
}

// The renderer's process as the hub starts it, asked for its stats line.
class RendererProcess {
public:
    RendererProcess(common_zox::CliArgs const& args, std::vector<std::string> variables, std::filesystem::path const& folder)
        : m_program({ ZO_RENDERER_PATH, "--", "--json", common_zox::to_json(args) }, with_stats(std::move(variables)), folder)
    {
    }

    pid_t pid() const { return m_program.pid(); }
    std::string output() const { return m_program.output(); }
    uint64_t cpu_ns() const { return m_program.cpu_ns(); }
    std::map<std::string, zo::bench::MeasuredProgram::Thread> threads() const { return m_program.threads(); }

    struct Counts {
        uint64_t frames { 0 };
        uint64_t bytes { 0 };
    };

    // Asks for the stats line and waits for it.
    std::optional<Counts> counts() const
    {
        static std::regex const line(R"(stats: (\d+) frames drawn, (\d+) bytes uploaded)");
        auto const before = lines_of_stats();
        ::kill(pid(), SIGUSR1);
        std::optional<Counts> found;
        zo::renderer::testing::eventually([&] {
            auto const text = m_program.standard_output();
            if (lines_of_stats() == before)
                return false;
            std::smatch match;
            auto const last = text.rfind("stats: ");
            std::string const tail = text.substr(last, text.find('\n', last) - last);
            if (std::regex_search(tail, match, line))
                found = Counts { std::stoull(match[1]), std::stoull(match[2]) };
            return true;
        });
        return found;
    }

private:
    static std::vector<std::string> with_stats(std::vector<std::string> variables)
    {
        variables.push_back("ZELO_ORBYX_RENDERER_STATS=1");
        return variables;
    }

    size_t lines_of_stats() const
    {
        auto const text = m_program.standard_output();
        size_t count = 0;
        for (size_t at = text.find("stats: "); at != std::string::npos; at = text.find("stats: ", at + 1))
            ++count;
        return count;
    }

    zo::bench::MeasuredProgram m_program;
};

// A window over the whole desktop that the benchmark paints.
class Desktop {
public:
    explicit Desktop(::Display* x)
        : m_x(x)
    {
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        m_window = XCreateWindow(x, DefaultRootWindow(x), 0, 0, width, height, 0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        m_gc = XCreateGC(x, m_window, 0, nullptr);
        XMapRaised(x, m_window);
        fill(0x204060, 0, 0, width, height);
    }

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

struct Rest {
    RendererProcess::Counts counts;
    double cpu_percent { 0 };
    // Per thread: its share of a core and how often it woke a second.
    std::vector<std::pair<double, double>> threads;
};

// Waits for `settled` in the renderer's output (or a moment for a renderer without a sensor), then
// measures a stretch of `seconds`.
std::optional<Rest> measure_rest(RendererProcess& renderer, char const* settled, double seconds)
{
    if (settled && !zo::renderer::testing::eventually([&] { return renderer.output().find(settled) != std::string::npos; }, 60s)) {
        fmt::print(stderr, "the renderer did not say \"{}\":\n{}\n", settled, renderer.output());
        return std::nullopt;
    }
    // The last frames of the turn to rest, and the first frame's uploads, are over by then.
    std::this_thread::sleep_for(3s);
    auto const before = renderer.counts();
    uint64_t const cpu_before = renderer.cpu_ns();
    auto const threads_before = renderer.threads();
    auto const start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    auto const after = renderer.counts();
    uint64_t const cpu_after = renderer.cpu_ns();
    auto const threads_after = renderer.threads();
    double const elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (!before || !after) {
        fmt::print(stderr, "the renderer gave no stats line:\n{}\n", renderer.output());
        return std::nullopt;
    }
    Rest rest { { after->frames - before->frames, after->bytes - before->bytes }, static_cast<double>(cpu_after - cpu_before) / 1e9 / elapsed * 100, {} };
    for (auto const& [id, thread] : threads_after) {
        auto const earlier = threads_before.find(id);
        auto const before_thread = earlier == threads_before.end() ? zo::bench::MeasuredProgram::Thread {} : earlier->second;
        rest.threads.emplace_back(static_cast<double>(thread.ns - before_thread.ns) / 1e9 / elapsed * 100, static_cast<double>(thread.runs - before_thread.runs) / elapsed);
    }
    std::sort(rest.threads.rbegin(), rest.threads.rend());
    return rest;
}

}

int main(int argc, char** argv)
{
    double const seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 10;
    zo::testing::XServer server;
    if (!server.x() || !server.xrandr("--addmode DUMMY1 1920x1080_60.00") || !server.xrandr("--output DUMMY1 --mode 1920x1080_60.00 --right-of DUMMY0")) {
        fmt::print(stderr, "no private X server with two 1080p outputs\n");
        return 2;
    }
    char pattern[] = "/tmp/zo_renderer_bench_XXXXXX";
    std::filesystem::path const folder = ::mkdtemp(pattern);
    // Stillness at 1 kHz for longer than the benchmark runs: level, the gyro's noise a few
    // hundredths of a degree a second.
    auto const replay = folder / "still.txt";
    {
        std::ofstream file(replay);
        double const replay_seconds = 4 * seconds + 40;
        for (int i = 1; i <= static_cast<int>(replay_seconds * 1000); ++i)
            file << fmt::format("{:.3f} {:.3f} {:.3f} {:.3f} 0 1 0\n", i / 1000.0, 0.03 * ((i * 7) % 5 - 2) / 2, 0.03 * ((i * 3) % 5 - 2) / 2,
                0.03 * ((i * 11) % 5 - 2) / 2);
    }
    Desktop desktop(server.x());
    auto const desktop_record = monitor_record("DUMMY0", 0, true);
    auto const glasses_record = monitor_record("DUMMY1", static_cast<int32_t>(width), false);
    common_zox::CliArgs const args { glasses_record, "13525", { desktop_record } };
    bool met = true;

    std::optional<Rest> bare;
    {
        zo::renderer::testing::Hub hub;
        std::filesystem::create_directories(folder / "bare");
        RendererProcess renderer(args, { "DISPLAY=" + server.display(), "ZELO_ORBYX_SOCKET_DIR=" + hub.folder().string() }, folder / "bare");
        if (!hub.accept()) {
            fmt::print(stderr, "the renderer did not connect:\n{}\n", renderer.output());
            return 2;
        }
        bare = measure_rest(renderer, nullptr, seconds);
    }

    zo::renderer::testing::Hub hub;
    std::filesystem::create_directories(folder / "tracked");
    RendererProcess renderer(args,
        { "DISPLAY=" + server.display(), "ZELO_ORBYX_SOCKET_DIR=" + hub.folder().string(), "ZELO_ORBYX_SENSOR_REPLAY=" + replay.string() },
        folder / "tracked");
    if (!hub.accept()) {
        fmt::print(stderr, "the renderer did not connect:\n{}\n", renderer.output());
        return 2;
    }
    auto const rest = measure_rest(renderer, "the gyro's bias is learned", seconds);
    if (!rest || !bare)
        return 2;
    bool const rest_met = rest->counts.frames == 0 && rest->counts.bytes == 0 && rest->cpu_percent <= rest_cpu_goal_percent;
    fmt::print("{:<52} {} frames, {} bytes uploaded, CPU {:.2f} % of a core over {:.0f} s (goal: 0, 0, <= {:.1f} %) {}\n",
        "at rest, replayed stillness at 1 kHz", rest->counts.frames, rest->counts.bytes, rest->cpu_percent, seconds, rest_cpu_goal_percent,
        rest_met ? "met" : "MISSED");
    fmt::print("{:<52} {} frames, {} bytes uploaded, CPU {:.2f} % of a core\n", "  baseline: the same renderer without a sensor", bare->counts.frames,
        bare->counts.bytes, bare->cpu_percent);
    // Where the time goes: the busiest threads, so that a miss can be followed.
    for (Rest const* measured : std::initializer_list<Rest const*> { &*rest, &*bare }) {
        std::string line;
        for (size_t i = 0; i < std::min<size_t>(measured->threads.size(), 4); ++i)
            line += fmt::format("{}{:.2f} % ({:.0f} wakes/s)", line.empty() ? "" : ", ", measured->threads[i].first, measured->threads[i].second);
        fmt::print("{:<52} {}\n", measured == &*rest ? "  its busiest threads" : "  the baseline's busiest threads", line);
    }
    met = met && rest_met;

    // Squares along the diagonal, none on a 16-pixel boundary, so that no alignment helps.
    double worst = 0;
    uint64_t worst_bytes = 0;
    uint64_t const frame_bytes = uint64_t { width } * height * 4;
    constexpr int squares = 10;
    for (int i = 0; i < squares; ++i) {
        auto const before = renderer.counts();
        desktop.fill(i % 2 ? 0xffffff : 0xff0000, 37 + i * 171, 23 + i * 97, 100, 100);
        std::this_thread::sleep_for(300ms);
        auto const after = renderer.counts();
        if (!before || !after || after->frames == before->frames) {
            fmt::print(stderr, "the square {} was not drawn:\n{}\n", i, renderer.output());
            return 2;
        }
        uint64_t const bytes = after->bytes - before->bytes;
        double const share = static_cast<double>(bytes) / static_cast<double>(frame_bytes) * 100;
        if (share >= worst) {
            worst = share;
            worst_bytes = bytes;
        }
    }
    bool const change_met = worst <= change_share_goal_percent;
    fmt::print("{:<52} {:.2f} % of the frame's bytes ({} of {}; worst of {} squares; goal <= {:.1f} %) {}\n", "a 100 x 100 change on a 1080p desktop", worst,
        worst_bytes, frame_bytes, squares, change_share_goal_percent, change_met ? "met" : "MISSED");
    fmt::print("{:<52} {} bytes\n", "  baseline: the square's own pixels", 100 * 100 * 4);
    met = met && change_met;

    std::filesystem::remove_all(folder);
    return met ? 0 : 1;
}
