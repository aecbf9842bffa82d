// zelo_ar_space: the AR space. Started by the hub as "zelo_ar_space -- --json <launch record>", it
// shows the user's desktops as panels on a wall around the viewer, on the glasses' monitor or, without
// glasses, in an ordinary window, and follows the hub's messages on its socket until the hub closes it.
//
// Threads: this one is the control loop (the hub's link, the settings file); the drawing thread
// owns the window and EGL (app/drawing.hpp); the capture source has a thread and an X connection of
// its own (x11/x11_capture.cpp).

#include <app/drawing.hpp>
#include <app/frame_exchange.hpp>
#include <app/systems.hpp>
#include <link/link.hpp>
#include <scene/desktops.hpp>
#include <scene/settings.hpp>
#include <sensor/bias_store.hpp>
#include <sensor/sensors.hpp>
#include <wayland/session.hpp>
#include <x11/x11.hpp>

#include <common_zox/json.hpp>
#include <common_zox/server.hpp>

#include <zo/log.hpp>

#include <fmt/format.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace {

using namespace zo::renderer;

constexpr std::string_view log_target = "zo::renderer";

// The sensor whose glasses' display mode goes back before the program ends, from any thread.
std::atomic<MotionSensor*> restored_at_exit { nullptr };

// Ends the renderer at once, from any thread: the threads hold nothing that must be handed back to
// the system, and the hub reads the last line as soon as it is flushed.
[[noreturn]] void finish(int status, std::string_view why)
{
    if (auto* sensor = restored_at_exit.load())
        sensor->restore();
    std::FILE* stream = status == 0 ? stdout : stderr;
    fmt::print(stream, "exiting with status {}: {}\n", status, why);
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

std::string environment(char const* name)
{
    char const* value = std::getenv(name);
    return value ? value : "";
}

// With ZELO_ORBYX_RENDERER_STATS=1, SIGUSR1 asks for one line of what the renderer did so far, for the
// benchmarks. The signal is blocked before any thread starts, so that every thread inherits the
// mask and only the control loop's descriptor sees it.
int stats_requests()
{
    if (environment("ZELO_ORBYX_RENDERER_STATS") != "1")
        return -1;
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

int const stats_descriptor = stats_requests();

int connect_to_hub()
{
    auto const path = common_zox::socket_name();
    if (!path)
        finish(status_no_link, fmt::format("no socket name for the hub's link: {}", path.error().message));
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path->c_str(), path->size() + 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0)
        finish(status_no_link, fmt::format("cannot connect to the hub at {}: {}", *path, std::strerror(errno)));
    return fd;
}

struct FileStamp {
    bool exists { false };
    struct timespec modified {};
    off_t size { 0 };
    ino_t inode { 0 };

    bool operator==(FileStamp const& other) const
    {
        return exists == other.exists && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec && size == other.size
            && inode == other.inode;
    }
};

FileStamp stamp_of(std::filesystem::path const& path)
{
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0)
        return {};
    return { true, facts.st_mtim, facts.st_size, facts.st_ino };
}

// Failures and warnings on standard error, the rest on standard output, one line each; the hub
// copies both into its log.
class LineSink final : public zo::log::Sink {
public:
    void write(zo::log::Record const& record) override
    {
        std::FILE* stream = record.level <= zo::log::Level::Warn ? stderr : stdout;
        std::lock_guard lock(m_mutex);
        fmt::print(stream, "{}\n", zo::log::format_line(record));
        std::fflush(stream);
    }

private:
    std::mutex m_mutex;
};

WallSettings load_settings(std::filesystem::path const& path)
{
    auto settings = read_settings(path);
    if (!settings) {
        zo::log::error(log_target, "{}", settings.error().message);
        return WallSettings {};
    }
    return *settings;
}

// Whether the capture may be asked for its first frames before the drawing thread has started.
enum class FirstGrab { BeforeDrawing, AfterDrawing };

// The session's capture and pointer, opened once the frames' exchange exists, with why they were
// chosen.
struct SessionSystems {
    // "the X server", "the compositor": where the monitors come from, as the lines name it.
    std::string monitors_owner;
    std::string capture_name;
    std::string reason;
    std::function<zo::Result<std::unique_ptr<CaptureSource>>(FrameExchange&, DmaBufFrames&)> open_capture;
    std::function<zo::Result<std::unique_ptr<PointerMover>>()> open_pointer_mover;
    FirstGrab first_grab { FirstGrab::AfterDrawing };
};

SessionSystems x11_systems()
{
    return { "the X server", "X11 shared memory with DAMAGE", "the session being X11", [](FrameExchange& exchange, DmaBufFrames&) { return x11::open_capture(exchange); },
        [] { return x11::open_pointer_mover(); }, FirstGrab::BeforeDrawing };
}

class Renderer {
public:
    Renderer(common_zox::CliArgs args, bool simulated, std::unique_ptr<WindowSystem> windows, SessionSystems systems)
        : m_args(std::move(args))
        , m_simulated(simulated)
        , m_windows(std::move(windows))
        , m_systems(std::move(systems))
        , m_panels(panels_of(m_args))
    {
    }

    [[noreturn]] void run()
    {
        auto monitors = m_windows->monitors();
        if (!monitors)
            finish(status_unavailable, monitors.error().message);
        m_monitors = std::move(*monitors);
        auto const& glasses_record = *m_args.monitor;
        bool const without_glasses = m_args.ar_device.value_or("0") == "0";
        std::optional<Monitor> glasses = find_monitor(m_monitors, glasses_record);
        Rect window_monitor;
        if (m_simulated) {
            if (m_monitors.empty())
                finish(status_unavailable, fmt::format("{} lists no monitor to open the window on", m_systems.monitors_owner));
            window_monitor = std::find_if(m_monitors.begin(), m_monitors.end(), [](auto const& monitor) { return monitor.primary; })->rect;
        } else if (!glasses) {
            finish(status_unavailable,
                fmt::format("the glasses' monitor {} is not among {}'s monitors: {}", describe(glasses_record), m_systems.monitors_owner, describe(m_monitors)));
        } else {
            window_monitor = glasses->rect;
        }
        WindowMode const mode = m_simulated || without_glasses ? WindowMode::Ordinary : WindowMode::Glasses;

        m_settings_path = settings_path();
        m_settings_stamp = stamp_of(m_settings_path);
        auto const read = read_settings(m_settings_path);
        auto const settings = read ? *read : WallSettings {};
        auto const plans = panel_plans(false);

        std::string panels;
        for (auto const& plan : plans)
            panels += fmt::format("{}{}", panels.empty() ? "" : ", ", describe(plan.record));
        std::string const where = m_simulated ? fmt::format("a window on the simulated machine's monitor {}", describe(glasses_record))
            : mode == WindowMode::Glasses           ? fmt::format("the glasses' monitor {}", glasses->name)
                                                    : fmt::format("a window on {} (no glasses)", glasses->name);
        fmt::print("AR space on {}; panels: {}; capture: {}\n", where, panels.empty() ? "none" : panels,
            m_simulated ? "none, the simulated desktops show test pictures" : m_systems.capture_name);
        std::fflush(stdout);
        if (!read)
            zo::log::error(log_target, "{}", read.error().message);
        panel_plans(true);

        zo::log::info(log_target, "window system: {}, {}", m_windows->name(),
            mode == WindowMode::Glasses ? "covering the glasses' monitor" : m_simulated ? "an ordinary window, the machine being simulated (ZELO_ORBYX_PLATFORM=sim)" : "an ordinary window, there being no glasses");
        m_frames_ready = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        int const frames_ready = m_frames_ready;
        auto const wake = [frames_ready] {
            uint64_t one = 1;
            [[maybe_unused]] auto _ = ::write(frames_ready, &one, sizeof one);
        };
        m_exchange = std::make_unique<FrameExchange>(wake);
        m_dma_bufs = std::make_unique<DmaBufFrames>(wake);
        if (!m_simulated) {
            auto capture = m_systems.open_capture(*m_exchange, *m_dma_bufs);
            if (!capture)
                finish(status_unavailable, capture.error().message);
            m_capture = std::move(*capture);
            zo::log::info(log_target, "capture source: {}, {}", m_capture->name(), m_systems.reason);
            auto pointer = m_systems.open_pointer_mover();
            if (pointer) {
                m_pointer = std::move(*pointer);
                zo::log::info(log_target, "pointer mover: {}, {}", m_pointer->name(), m_systems.reason);
            } else {
                zo::log::error(log_target, "the pointer cannot be moved: {}", pointer.error().message);
            }
        } else {
            zo::log::info(log_target, "capture source: none, the machine being simulated; pointer mover: none");
        }
        m_sensor = motion_sensor(mode);
        m_sensor->set_side_by_side(settings.side_by_side);
        restored_at_exit = m_sensor.get();
        m_glasses_monitor = window_monitor;
        m_start_monitor = window_monitor;
        m_side_by_side = settings.side_by_side;
        m_mode = mode;

        // X11's first grab runs while the drawing thread sets up EGL, whose compiling takes longer;
        // the exchange keeps the frames until the drawing thread takes them. A compositor's streams
        // wait for the drawing thread, which says what DMA-BUFs it imports before any is made.
        bool const grab_first = m_systems.first_grab == FirstGrab::BeforeDrawing;
        if (m_capture && grab_first)
            m_capture->capture(capture_requests(plans));
        // For the benchmarks: each tracked frame's orientation and the moment it showed.
        std::filesystem::path const frames_file = environment("ZELO_ORBYX_RENDERER_FRAMES");
        auto drawing = DrawingThread::start(*m_windows, DrawingSetup { mode, window_monitor, settings, plans, frames_file }, *m_exchange, *m_dma_bufs,
            m_frames_ready, m_pointer.get(), *m_sensor, [](int status, std::string why) { finish(status, why); });
        if (!drawing)
            finish(status_unavailable, drawing.error().message);
        m_drawing = std::move(*drawing);
        if (m_capture && !grab_first)
            m_capture->capture(capture_requests(plans));

        m_link = connect_to_hub();
        zo::log::info(log_target, "connected to the hub");
        serve();
    }

private:
    std::unique_ptr<MotionSensor> motion_sensor(WindowMode mode)
    {
        if (auto const replay = environment(sensor::replay_variable); !replay.empty()) {
            auto opened = sensor::open_replay_sensor(replay);
            if (opened) {
                zo::log::info(log_target, "motion sensor: {}, named by {}", (*opened)->name(), sensor::replay_variable);
                return std::move(*opened);
            }
            zo::log::error(log_target, "{}", opened.error().message);
        } else if (mode == WindowMode::Glasses && !m_simulated) {
            auto opened = sensor::open_glasses_sensor(*m_args.ar_device, sensor::bias_store_path(), sensor::mode_note_path());
            if (opened) {
                zo::log::info(log_target, "motion sensor: {}", (*opened)->name());
                return std::move(*opened);
            }
            zo::log::info(log_target, "{}", opened.error().message);
        }
        zo::log::info(log_target, "motion sensor: none, {}", mode == WindowMode::Glasses ? "the view faces the wall" : "the view turns with drags");
        return std::make_unique<NoMotionSensor>();
    }

    std::vector<PanelPlan> panel_plans(bool tell_missing)
    {
        std::vector<PanelPlan> plans;
        for (auto const& record : m_panels) {
            PanelPlan plan { record, std::nullopt, {} };
            if (!m_simulated) {
                auto const monitor = find_monitor(m_monitors, record);
                if (!monitor) {
                    if (tell_missing)
                        zo::log::error(log_target, "the desktop {} is not among {}'s monitors ({}); it is not shown", describe(record), m_systems.monitors_owner,
                            describe(m_monitors));
                    continue;
                }
                plan.screen = monitor->rect;
            }
            uint32_t const width = plan.screen ? plan.screen->width : record.width;
            uint32_t const height = plan.screen ? plan.screen->height : record.height;
            plan.size = capture_size(record.properties.capture_resolution, width, height);
            plans.push_back(std::move(plan));
        }
        return plans;
    }

    static std::vector<CaptureRequest> capture_requests(std::vector<PanelPlan> const& plans)
    {
        std::vector<CaptureRequest> requests;
        for (auto const& plan : plans) {
            if (plan.screen)
                requests.push_back({ plan.record.id, *plan.screen, plan.size, frames_per_second(plan.record.properties.capture_fps) });
        }
        return requests;
    }

    void change_panels(PanelChange change, common_zox::RenderingWindow const& record)
    {
        if (!apply(m_panels, change, record, m_args.monitor->id))
            return;
        // A display the hub has just made (a virtual one) is not in the list of the start.
        if (auto monitors = m_windows->monitors())
            m_monitors = std::move(*monitors);
        auto const plans = panel_plans(true);
        bool const shown = std::any_of(plans.begin(), plans.end(), [&](auto const& plan) { return plan.record.id == record.id; });
        if (shown)
            zo::log::info(log_target, "panel {} shown at {}, {} frames a second", describe(record),
                common_zox::to_string(record.properties.capture_resolution), common_zox::to_string(record.properties.capture_fps));
        else
            zo::log::info(log_target, "panel {} hidden", describe(record));
        m_drawing->set_panels(plans);
        if (m_capture)
            m_capture->capture(capture_requests(plans));
    }

    void handle(common_zox::ServerMessage const& message)
    {
        using Kind = common_zox::ServerMessage::Kind;
        switch (message.kind()) {
        case Kind::Activate:
            change_panels(PanelChange::Activate, *message.window());
            break;
        case Kind::Deactivate:
            change_panels(PanelChange::Deactivate, *message.window());
            break;
        case Kind::MoveMouseToVuVuzev:
            m_drawing->move_pointer_into_view();
            break;
        case Kind::Exit:
            finish(0, "the hub asked it to exit");
        case Kind::Ping: {
            auto const pong = common_zox::to_json(common_zox::ClientMessage::Pong);
            [[maybe_unused]] auto _ = ::send(m_link, pong.data(), pong.size(), MSG_NOSIGNAL);
            break;
        }
        case Kind::Pong:
            break;
        }
    }

    void check_settings()
    {
        auto const stamp = stamp_of(m_settings_path);
        if (stamp == m_settings_stamp)
            return;
        m_settings_stamp = stamp;
        auto const settings = load_settings(m_settings_path);
        zo::log::info(log_target, "settings: distance {} m, panel height {} m, curvature {}", settings.distance, settings.panel_height, settings.curvature);
        m_drawing->set_settings(settings);
        m_sensor->set_side_by_side(settings.side_by_side);
        m_side_by_side = settings.side_by_side;
    }

    // The glasses' monitor changes size when they switch to side-by-side 3D and back; the window
    // follows it.
    void check_glasses_monitor()
    {
        // Only side-by-side changes it, and asking the window system costs a round trip.
        if (m_mode != WindowMode::Glasses || (!m_side_by_side && m_glasses_monitor == m_start_monitor))
            return;
        auto monitors = m_windows->monitors();
        if (!monitors)
            return;
        auto const glasses = find_monitor(*monitors, *m_args.monitor);
        if (!glasses || glasses->rect == m_glasses_monitor)
            return;
        m_glasses_monitor = glasses->rect;
        zo::log::info(log_target, "the glasses' monitor is now {}x{} at {},{}", glasses->rect.width, glasses->rect.height, glasses->rect.x, glasses->rect.y);
        m_drawing->set_monitor(glasses->rect);
    }

    [[noreturn]] void serve()
    {
        LinkReader reader;
        pollfd watches[2] = { { m_link, POLLIN, 0 }, { stats_descriptor, POLLIN, 0 } };
        for (;;) {
            // The settings file is looked at once a second: it may not exist yet, nor its folder.
            int const ready = ::poll(watches, 2, 1000);
            if (ready < 0 && errno != EINTR)
                finish(status_no_link, fmt::format("the hub's link failed: {}", std::strerror(errno)));
            check_settings();
            check_glasses_monitor();
            if (ready > 0 && (watches[1].revents & POLLIN)) {
                signalfd_siginfo signal {};
                [[maybe_unused]] auto _ = ::read(stats_descriptor, &signal, sizeof signal);
                auto const counts = m_drawing->counts();
                fmt::print("stats: {} frames drawn, {} bytes uploaded\n", counts.frames_drawn, counts.bytes_uploaded);
            }
            if (ready <= 0 || !(watches[0].revents & POLLIN))
                continue;
            char buffer[16384];
            ssize_t const size = ::read(m_link, buffer, sizeof buffer);
            if (size < 0 && errno == EINTR)
                continue;
            if (size <= 0)
                finish(0, size < 0 ? fmt::format("the hub's link failed: {}", std::strerror(errno)) : "the hub closed the link");
            auto input = reader.feed(std::string_view(buffer, static_cast<std::size_t>(size)));
            for (auto const& fault : input.faults)
                zo::log::error(log_target, "{}", fault);
            for (auto const& message : input.messages)
                handle(message);
        }
    }

    common_zox::CliArgs m_args;
    bool m_simulated;
    std::unique_ptr<WindowSystem> m_windows;
    SessionSystems m_systems;
    std::vector<common_zox::RenderingWindow> m_panels;
    std::vector<Monitor> m_monitors;
    std::filesystem::path m_settings_path;
    FileStamp m_settings_stamp;
    int m_frames_ready { -1 };
    std::unique_ptr<FrameExchange> m_exchange;
    std::unique_ptr<DmaBufFrames> m_dma_bufs;
    std::unique_ptr<CaptureSource> m_capture;
    std::unique_ptr<PointerMover> m_pointer;
    std::unique_ptr<MotionSensor> m_sensor;
    Rect m_glasses_monitor;
    Rect m_start_monitor;
    bool m_side_by_side { false };
    WindowMode m_mode { WindowMode::Glasses };
    std::unique_ptr<DrawingThread> m_drawing;
    int m_link { -1 };
};

}

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    zo::log::install(std::make_shared<LineSink>(), zo::log::Filter::default_filter());
    auto args = read_launch_record(std::span<char const* const>(argv + std::min(argc, 1), static_cast<std::size_t>(std::max(argc - 1, 0))));
    if (!args) {
        fmt::print(stderr, "zelo_ar_space: {}\n", args.error().message);
        return status_usage;
    }
    // The hub passes its environment on; its simulated machine has no desktops to capture.
    bool const simulated = environment("ZELO_ORBYX_PLATFORM") == "sim";
    // A Wayland session's programs get DISPLAY too, for Xwayland, whose screen shows only X clients.
    if (!environment("WAYLAND_DISPLAY").empty() || environment("XDG_SESSION_TYPE") == "wayland") {
        auto session = wayland::open_session(simulated ? wayland::Capture::None : wayland::Capture::Desktops, [](int status, std::string why) { finish(status, why); });
        if (!session) {
            fmt::print(stderr, "zelo_ar_space: {}\n", session.error().message);
            return status_unavailable;
        }
        SessionSystems systems { "the compositor", session->capture_name, session->reason, std::move(session->open_capture), std::move(session->open_pointer_mover) };
        Renderer renderer(std::move(*args), simulated, std::move(session->windows), std::move(systems));
        renderer.run();
    }
    x11::init_threads();
    auto windows = x11::open_window_system();
    if (!windows) {
        fmt::print(stderr, "zelo_ar_space: {}\n", windows.error().message);
        return status_unavailable;
    }
    Renderer renderer(std::move(*args), simulated, std::move(*windows), x11_systems());
    renderer.run();
}
