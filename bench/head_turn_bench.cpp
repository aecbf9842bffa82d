// The AR-space renderer following a replayed head turn, on a private Xorg with the dummy driver and
// Mesa's software rasteriser: a 1080p desktop on DUMMY0 shown on the glasses' monitor DUMMY1, the
// glasses' sensor replaced by a replay at 1 kHz of stillness (for the gyro's bias to be learned),
// then a sinusoidal turn of the head about the vertical (peak 120 degrees a second), then stillness.
//
// The figure: the RMS, over the frames shown during the turn, of the angle between the orientation a
// frame was drawn with and the orientation the replay stands for at the moment the frame showed,
// that moment as the X server's Present extension reported it (ZELO_ORBYX_RENDERER_FRAMES). Where a
// refresh showed several frames, the last one drawn before it counts. The goal: at most 0.5 degrees,
// and at most a quarter of the same renderer's with prediction off ("prediction": false in
// ar_space.json), which is the baseline. Exits 1 when it is missed.
//
//   head_turn_bench [seconds of turn]

// The hub's records before Xlib, whose event macros (ClientMessage) would otherwise hide their names.
#include <common_zox/json.hpp>
#include <linux_displays/edid.hpp>

#include <renderer/tests/renderer_run.hpp>

#include "measured_program.hpp"
#include <tests/x11/x_server.hpp>

#include <X11/Xlib.h>

#include <fmt/format.h>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr double degree = std::numbers::pi / 180;
constexpr double error_goal_degrees = 0.5;
constexpr double share_goal = 0.25;
constexpr uint32_t width = 1920;
constexpr uint32_t height = 1080;

// The head: still, then turning to the right and back as 1 - cos, so that the turn starts and ends
// without a jerk, then still again.
constexpr double still_seconds = 3;
constexpr double after_seconds = 1;
constexpr double peak_rate = 120 * degree;
constexpr double turn_frequency = 0.5;
constexpr double omega = 2 * std::numbers::pi * turn_frequency;
constexpr double amplitude = peak_rate / omega;
// A gyro's bias, which the renderer learns in the stillness, and its noise.
constexpr glm::dvec3 gyro_bias { 0.2 * degree, -0.3 * degree, 0.15 * degree };
constexpr double gyro_noise = 0.03 * degree;

double yaw_at(double t, double turn_seconds)
{
    double const s = std::clamp(t - still_seconds, 0.0, turn_seconds);
    return amplitude * (1 - std::cos(omega * s));
}

glm::dquat true_orientation(double t, double turn_seconds) { return glm::angleAxis(yaw_at(t, turn_seconds), glm::dvec3(0, 1, 0)); }

double angle_between(glm::dquat a, glm::dquat b)
{
    double const cosine = std::abs(glm::dot(glm::normalize(a), glm::normalize(b)));
    return 2 * std::acos(std::min(cosine, 1.0));
}

// A reading a millisecond holds the mean rate over that millisecond, as a gyro's own filter gives
// it, so that integrating the readings gives the turn exactly.
void write_replay(std::filesystem::path const& path, double turn_seconds)
{
    std::ofstream file(path);
    file << "# seconds  gyro x y z (degrees a second)  accelerometer x y z (g)\n";
    int const readings = static_cast<int>((still_seconds + turn_seconds + after_seconds) * 1000);
    for (int i = 1; i <= readings; ++i) {
        double const t = i / 1000.0;
        double const yaw_rate = (yaw_at(t, turn_seconds) - yaw_at(t - 0.001, turn_seconds)) / 0.001;
        glm::dvec3 const noise = gyro_noise * glm::dvec3((i * 7) % 5 - 2, (i * 3) % 5 - 2, (i * 11) % 5 - 2) / 2.0;
        glm::dvec3 const gyro = (gyro_bias + noise + glm::dvec3(0, yaw_rate, 0)) / degree;
        file << fmt::format("{:.3f} {:.6f} {:.6f} {:.6f} 0 1 0\n", t, gyro.x, gyro.y, gyro.z);
    }
}

struct Frame {
    uint64_t number { 0 };
    int64_t drawn { 0 };
    int64_t predicted_for { 0 };
    int64_t reading { 0 };
    glm::dquat orientation { 1, 0, 0, 0 };
    int64_t shown { 0 };
    uint64_t refresh { 0 };
};

std::vector<Frame> read_frames(std::filesystem::path const& path)
{
    std::vector<Frame> frames;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        Frame frame;
        std::istringstream fields(line);
        std::string word;
        fields >> word >> frame.number >> word >> frame.drawn >> word >> frame.predicted_for >> word >> frame.reading >> word >> frame.orientation.w
            >> frame.orientation.x >> frame.orientation.y >> frame.orientation.z >> word >> frame.shown >> word >> frame.refresh;
        if (fields)
            frames.push_back(frame);
    }
    return frames;
}

struct Run {
    double rms_degrees { 0 };
    double worst_degrees { 0 };
    size_t frames { 0 };
    // Where the error comes from: the age of the drawn reading when its frame showed, how far the
    // moment predicted for was from the moment shown, and the frames shown a refresh later than
    // predicted.
    double mean_age_ms { 0 };
    double rms_timing_ms { 0 };
    size_t late_frames { 0 };
    // What the renderer said it predicts for.
    std::string feedback;
};

std::optional<Run> run_renderer(zo::testing::XServer const& server, common_zox::CliArgs const& args, std::filesystem::path const& replay,
    std::filesystem::path const& folder, bool prediction, double turn_seconds)
{
    // The program's settings folder is in the data folder MeasuredProgram gives it.
    auto const settings = folder / "run" / "data" / "zelo_orbyx";
    std::filesystem::create_directories(settings);
    std::ofstream(settings / "ar_space.json") << fmt::format(R"({{"prediction": {}}})", prediction ? "true" : "false");
    auto const frames_path = folder / "frames.txt";
    zo::renderer::testing::Hub hub;
    zo::bench::MeasuredProgram renderer({ ZO_RENDERER_PATH, "--", "--json", common_zox::to_json(args) },
        { "DISPLAY=" + server.display(), "ZELO_ORBYX_SOCKET_DIR=" + hub.folder().string(), "ZELO_ORBYX_SENSOR_REPLAY=" + replay.string(),
            "ZELO_ORBYX_RENDERER_FRAMES=" + frames_path.string() },
        folder / "run");
    if (!hub.accept()) {
        fmt::print(stderr, "the renderer did not connect:\n{}\n", renderer.output());
        return std::nullopt;
    }
    auto const replay_length = std::chrono::duration<double>(still_seconds + turn_seconds + after_seconds + 30);
    if (!zo::renderer::testing::eventually([&] { return renderer.output().find("the replay ended") != std::string::npos; },
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(replay_length))) {
        fmt::print(stderr, "the replay did not end:\n{}\n", renderer.output());
        return std::nullopt;
    }
    auto const output = renderer.output();
    std::smatch match;
    static std::regex const zero_line(R"(its time 0 at (\d+) ns of the steady clock)");
    if (!std::regex_search(output, match, zero_line)) {
        fmt::print(stderr, "the renderer did not tell where its replay starts:\n{}\n", output);
        return std::nullopt;
    }
    int64_t const zero = std::stoll(match[1]);
    static std::regex const feedback_line(R"(frames are predicted for ([^\n]*))");
    Run run;
    if (std::regex_search(output, match, feedback_line))
        run.feedback = match[1];

    // The last frame drawn before each refresh, of the refreshes during the turn.
    std::map<uint64_t, Frame> shown;
    for (auto const& frame : read_frames(frames_path)) {
        double const t = static_cast<double>(frame.shown - zero) * 1e-9;
        if (t < still_seconds || t > still_seconds + turn_seconds)
            continue;
        auto& last = shown[frame.refresh];
        if (frame.number > last.number)
            last = frame;
    }
    if (shown.size() < 10) {
        fmt::print(stderr, "only {} frames were reported shown during the turn:\n{}\n", shown.size(), output);
        return std::nullopt;
    }
    double squares = 0;
    double ages = 0;
    double timing_squares = 0;
    for (auto const& [refresh, frame] : shown) {
        double const t = static_cast<double>(frame.shown - zero) * 1e-9;
        double const error = angle_between(frame.orientation, true_orientation(t, turn_seconds));
        squares += error * error;
        run.worst_degrees = std::max(run.worst_degrees, error / degree);
        ages += static_cast<double>(frame.shown - frame.reading) * 1e-6;
        double const timing = static_cast<double>(frame.shown - frame.predicted_for) * 1e-6;
        timing_squares += timing * timing;
        if (timing > 8)
            ++run.late_frames;
    }
    run.frames = shown.size();
    run.rms_degrees = std::sqrt(squares / static_cast<double>(run.frames)) / degree;
    run.mean_age_ms = ages / static_cast<double>(run.frames);
    run.rms_timing_ms = std::sqrt(timing_squares / static_cast<double>(run.frames));
    return run;
}

}

int main(int argc, char** argv)
{
    double const turn_seconds = argc > 1 ? std::max(2.0, std::atof(argv[1])) : 10;
    zo::testing::XServer server;
    if (!server.x() || !server.xrandr("--addmode DUMMY1 1920x1080_60.00") || !server.xrandr("--output DUMMY1 --mode 1920x1080_60.00 --right-of DUMMY0")) {
        fmt::print(stderr, "no private X server with two 1080p outputs\n");
        return 2;
    }
    char pattern[] = "/tmp/zo_head_turn_bench_XXXXXX";
    std::filesystem::path const folder = ::mkdtemp(pattern);
    auto const replay = folder / "turn.txt";
    write_replay(replay, turn_seconds);

    // A desktop with something on it, so that each frame draws what a desktop's panel costs.
    ::Display* x = server.x();
    XSetWindowAttributes attributes {};
    attributes.override_redirect = True;
    ::Window const desktop = XCreateWindow(x, DefaultRootWindow(x), 0, 0, width, height, 0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    GC const gc = XCreateGC(x, desktop, 0, nullptr);
    XMapRaised(x, desktop);
    for (int i = 0; i < 16; ++i) {
        XSetForeground(x, gc, 0x204060 + static_cast<unsigned long>(i) * 0x0a0806);
        XFillRectangle(x, desktop, gc, (i % 4) * 480, (i / 4) * 270, 480, 270);
    }
    XSync(x, False);

    auto const record = [](std::string const& connector, int32_t left, bool primary) {
        return zo::renderer::testing::monitor_record(zo::linux_displays::display_id(connector, std::nullopt), connector, left, 0, width, height, primary);
    };
    common_zox::CliArgs const args { record("DUMMY1", static_cast<int32_t>(width), false), "13525", { record("DUMMY0", 0, true) } };

    auto const predicted = run_renderer(server, args, replay, folder / "predicted", true, turn_seconds);
    auto const unpredicted = run_renderer(server, args, replay, folder / "unpredicted", false, turn_seconds);
    if (!predicted || !unpredicted)
        return 2;
    bool const met = predicted->rms_degrees <= error_goal_degrees && predicted->rms_degrees <= share_goal * unpredicted->rms_degrees;
    fmt::print("RMS head-turn error: {:.3f} deg (prediction off: {:.3f} deg), goal <= {:.1f} deg and <= {:.2f} x: {}\n", predicted->rms_degrees,
        unpredicted->rms_degrees, error_goal_degrees, share_goal, met ? "met" : "MISSED");
    fmt::print("  a {:.0f} s turn of peak {:.0f} deg/s at {:.1f} Hz; frames are predicted for {}\n", turn_seconds, peak_rate / degree, turn_frequency,
        predicted->feedback);
    for (auto const* run : { &*predicted, &*unpredicted })
        fmt::print("  {:<16} {} refreshes, worst {:.2f} deg; reading {:.1f} ms old when shown; shown {:.1f} ms RMS from the moment predicted for, "
                   "{} a refresh late\n",
            run == &*predicted ? "prediction on:" : "prediction off:", run->frames, run->worst_degrees, run->mean_age_ms, run->rms_timing_ms, run->late_frames);
    std::filesystem::remove_all(folder);
    return met ? 0 : 1;
}
