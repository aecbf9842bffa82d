#include <app.hpp>
#include <assets.hpp>
#include <cli/cli.hpp>
#include <host/pipe_host.hpp>
#include <host/web_window.hpp>
#include <instance/single_instance.hpp>
#include <platform/gtk/gtk_desktop.hpp>
#include <platform/gtk/hub_platform.hpp>
#include <logging/logger.hpp>
#include <system/path_resolver.hpp>
#include <tray/tray_utils.hpp>
#include <updates/update_config.hpp>

#include <runtime/background.hpp>
#include <runtime/glib_executor.hpp>
#include <runtime/own_thread.hpp>
#include <runtime/serial_queue.hpp>
#include <storage/settings_store.hpp>
#include <ui/dom.hpp>

#include <zo/log.hpp>

#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <unistd.h>

namespace {

constexpr std::string_view log_target = "zelo_orbyx::main";

std::string_view environment(const char* name)
{
    auto const* value = std::getenv(name);
    return value ? value : "";
}

// The window as the tray sees it. The root is made before the window, so the window is handed in
// once it exists; until then (and in the pipe host) a tray click moves nothing.
class TrayWindowOf final : public zelo_orbyx::tray::TrayWindow {
public:
    void set(zelo_orbyx::host::WebWindow* window) { m_window = window; }

    Frame outer_frame() const override
    {
        if (!m_window)
            return {};
        auto const frame = m_window->outer_frame();
        return { frame.width, frame.height, frame.scale_factor };
    }

    void move_outer_to(int32_t x, int32_t y) override
    {
        if (m_window)
            m_window->move_outer_to(x, y);
    }

    std::optional<zelo_orbyx::tray::MonitorBounds> work_area_at(double x, double y) const override
    {
        // A point no monitor can hold needs no question.
        if (!m_window || !(std::abs(x) < 1e9) || !(std::abs(y) < 1e9))
            return std::nullopt;
        auto const area = m_window->work_area_at(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
        if (!area)
            return std::nullopt;
        return zelo_orbyx::tray::MonitorBounds { area->x, area->y, static_cast<uint32_t>(area->width), static_cast<uint32_t>(area->height) };
    }

private:
    zelo_orbyx::host::WebWindow* m_window { nullptr };
};

// Start-up work that waits for the window's first paint: held until the window says it has
// painted, run at once after that.
class AfterFirstPaint {
public:
    void add(std::function<void()> work)
    {
        if (m_painted)
            work();
        else
            m_waiting.push_back(std::move(work));
    }

    void painted()
    {
        m_painted = true;
        for (auto& work : std::exchange(m_waiting, {}))
            work();
    }

private:
    bool m_painted { false };
    std::vector<std::function<void()>> m_waiting;
};

struct Hub {
    std::unique_ptr<zo::runtime::BackgroundRuntime> background;
    std::shared_ptr<zo::runtime::SerialQueue> settings_saves;
    std::optional<zelo_orbyx::hooks::SettingsEntries> settings;
    std::shared_ptr<TrayWindowOf> tray_window;
    std::optional<zelo_orbyx::platform::gtk::HubPlatform> platform;
    // What later starts may ask of the root; the root fills it.
    std::shared_ptr<zelo_orbyx::RemoteActions> remote_actions = std::make_shared<zelo_orbyx::RemoteActions>();
    std::unique_ptr<zo::ui::Dom> dom;

    ~Hub()
    {
        // The UI runs no more, so a setting written while its entry's last save was under way is
        // queued here; the saves run on the background runtime, so they end before it stops. The
        // window is gone by now: a few seconds of waiting hold nothing up, and a disk that hangs
        // longer must not keep the hub from ending.
        if (settings)
            settings->queue_unsaved();
        if (settings_saves && !settings_saves->wait_idle(std::chrono::seconds(3)))
            zo::log::warn(log_target, "{} settings save(s) did not finish before exit", settings_saves->unfinished());
        // The services' background work posts to the UI executor: it stops before the root goes.
        if (background)
            background->stop();
        dom.reset();
        // Dropping the root cancelled any update check; its request thread ends within about a
        // second, and should not be at work while the process exits under it.
        if (!zo::runtime::wait_for_own_threads(std::chrono::seconds(3)))
            zo::log::warn(log_target, "A request was still running at exit");
        // The tray's handler holds the display list, which holds the platform that owns the tray:
        // dropping the handler breaks that circle so the platform goes with the hub.
        if (platform && platform->platform().tray)
            platform->platform().tray->set_event_handler({});
    }
};

// The window's libraries as the hub runs with them, for the diagnostics archive: asked here, where
// they are linked, so that the layers below need not link them.
std::vector<zelo_orbyx::diagnostics::LibraryVersion> window_libraries()
{
    auto const webkit = zelo_orbyx::cli::webkit_version();
    return {
        { "WebKitGTK", fmt::format("{}.{}.{}", webkit.major, webkit.minor, webkit.micro) },
        { "GTK", zelo_orbyx::platform::gtk::gtk_version() },
    };
}

std::function<void(std::function<void()>)> after_first_paint_of(std::shared_ptr<AfterFirstPaint> const& waiting)
{
    if (!waiting)
        return nullptr;
    return [waiting](std::function<void()> work) { waiting->add(std::move(work)); };
}

// The root with everything start-up hands it, rendered on `executor`.
zo::Result<std::unique_ptr<Hub>> make_hub(zo::runtime::GlibExecutor& executor, const zo::storage::SettingsStore& settings, zelo_orbyx::platform::gtk::Host host,
    std::shared_ptr<AfterFirstPaint> after_first_paint = nullptr)
{
    using namespace zelo_orbyx;
    auto hub = std::make_unique<Hub>();
    hub->background = std::make_unique<zo::runtime::BackgroundRuntime>();
    hub->settings_saves = std::make_shared<zo::runtime::SerialQueue>(*hub->background);
    hub->settings.emplace(settings, hub->settings_saves);
    hub->platform.emplace(ZO_TRY(platform::gtk::HubPlatform::create(executor, *hub->background, host)));
    auto renderer = ZO_TRY(renderer_for_run(environment("ZELO_ORBYX_RENDERER"), zo::os::asset_release_path(ZELO_AR_SPACE)));
    if (!environment("ZELO_ORBYX_RENDERER").empty())
        zo::log::info(log_target, "Renderer: {} (ZELO_ORBYX_RENDERER)", renderer);
    hub->tray_window = std::make_shared<TrayWindowOf>();
    std::shared_ptr<const autostart::StartAtLogin> start_at_login;
    if (auto made = autostart::StartAtLogin::for_running_hub({ std::string(cli::application_id), std::string(cli::program_name) }))
        start_at_login = std::make_shared<const autostart::StartAtLogin>(std::move(*made));
    else
        zo::log::warn(log_target, "No \"Start at login\" on the information page: {}", made.error().message);
    auto environment = std::make_shared<AppEnvironment>(AppEnvironment {
        .settings = settings,
        .settings_entries = hub->settings,
        .platform = hub->platform->platform(),
        .background = hub->background.get(),
        .update_config = std::make_shared<const updates::UpdateConfig>(updates::load_update_config(settings.directory())),
        .devices_file = ar_drivers::load_devices_file(settings.directory()),
        .renderer_path = std::move(renderer),
        .tray_icon_path = zo::os::asset_release_path(TRAY_ICON),
        .tray_window = hub->tray_window,
        .remote_actions = hub->remote_actions,
        .start_at_login = std::move(start_at_login),
        .window_libraries = window_libraries(),
        .after_first_paint = after_first_paint_of(after_first_paint),
    });
    hub->dom = std::make_unique<zo::ui::Dom>(executor, zo::ui::component(App, AppProps { std::move(environment) }));
    return hub;
}

// A hub that cannot serve later starts still runs; a later start then says only that it runs.
// Requests are carried out on the UI thread: `raise` brings the window forward (where there is one),
// `quit` ends the run once its answer is out.
void serve_later_starts(std::optional<zelo_orbyx::instance::SingleInstance>& single, Hub& hub, zo::runtime::GlibExecutor& executor,
    std::function<void()> raise, std::function<void()> quit)
{
    using zelo_orbyx::instance::Request;
    if (!single)
        return;
    auto on_request = [&executor, remote = hub.remote_actions, raise, quit](Request request, zelo_orbyx::instance::Reply reply) {
        executor.post([&executor, remote, raise, quit, request, reply] {
            auto const starting = zo::make_error("the hub is still starting");
            switch (request) {
            case Request::Raise:
                raise();
                reply(std::string());
                return;
            case Request::EnterAr: {
                auto const sent = remote->enter_ar ? remote->enter_ar() : zo::Result<void>(starting);
                reply(sent ? zo::Result<std::string>(std::string()) : zo::Result<std::string>(sent.error()));
                return;
            }
            case Request::Status:
                reply(remote->status ? zo::Result<std::string>(remote->status()) : zo::Result<std::string>(starting));
                return;
            case Request::Quit:
                zo::log::info(log_target, "Another start asked the hub to end");
                reply.send(std::string(), [&executor, quit] { executor.post(quit); });
                return;
            }
        });
    };
    if (auto served = single->serve(hub.background->io_context(), std::move(on_request)); !served)
        zo::log::error(log_target, "Cannot listen for later starts of the hub: {}", served.error().message);
}

// The launcher's icon for every window: by name where the icon theme has it (an installed hub), else
// the bundle's own drawing.
void set_window_icon(std::filesystem::path const& assets_dir)
{
    std::string const id(zelo_orbyx::cli::application_id);
    if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), id.c_str())) {
        zo::log::debug(log_target, "The window's icon is the theme's {}", id);
        gtk_window_set_default_icon_name(id.c_str());
        return;
    }
    // Drawn at 128 pixels: at the drawing's own 256, GTK left the window's icon property empty.
    auto const drawing = assets_dir / "icons" / (id + ".svg");
    GError* error = nullptr;
    GdkPixbuf* icon = gdk_pixbuf_new_from_file_at_size(drawing.c_str(), 128, 128, &error);
    if (!icon) {
        zo::log::warn(log_target, "The window has no icon: {}", error ? error->message : drawing.string());
        g_clear_error(&error);
        return;
    }
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
    zo::log::debug(log_target, "The window's icon is {}", drawing.string());
}

// A later start with a request for the running hub: its answer on standard output (the status) or
// the refusal on standard error, and the exit status.
int send_to_running_hub(std::filesystem::path const& folder, zelo_orbyx::cli::Action action)
{
    using zelo_orbyx::cli::Action;
    using zelo_orbyx::instance::Request;
    auto const request = action == Action::EnterAr ? Request::EnterAr : action == Action::Quit ? Request::Quit : Request::Status;
    auto const answer = zelo_orbyx::instance::ask_running_hub(folder, request, std::chrono::seconds(3));
    if (!answer) {
        fmt::print(stderr, "ZeloOrbyx is running, but the running hub did not answer\n");
        return 1;
    }
    if (!*answer) {
        fmt::print(stderr, "ZeloOrbyx refused --{}: {}\n", zelo_orbyx::instance::request_word(request), answer->error().message);
        return 1;
    }
    if (!(*answer)->empty())
        fmt::print("{}\n", **answer);
    return 0;
}

}

int main(int argc, char** argv)
{
    using namespace zelo_orbyx;
    auto const start = cli::handle_command_line(argc, argv);
    if (auto const* exit_status = std::get_if<int>(&start))
        return *exit_status;
    auto const action = std::get<cli::Command>(start).action;
    // Requests for a running hub never start one; --show does when none runs.
    bool const request_only = action == cli::Action::EnterAr || action == cli::Action::Quit || action == cli::Action::Status;

    auto settings = zo::storage::SettingsStore::create();
    if (!settings) {
        fmt::print(stderr, "Cannot find the settings directory: {}\n", settings.error().message);
        return 1;
    }

    // Before anything touches the settings, the log or the renderer's socket: they are the running
    // hub's.
    std::optional<instance::SingleInstance> single;
    if (auto acquired = instance::SingleInstance::acquire(settings->directory()); !acquired) {
        if (request_only) {
            fmt::print(stderr, "{}; cannot tell whether ZeloOrbyx is running\n", acquired.error().message);
            return 1;
        }
        fmt::print(stderr, "{}; starting without the check for a hub already running\n", acquired.error().message);
    } else if (!*acquired && request_only) {
        return send_to_running_hub(settings->directory(), action);
    } else if (request_only) {
        fmt::print(stderr, "ZeloOrbyx is not running\n");
        return 1;
    } else if (!*acquired) {
        // A hub that holds the lock but does not answer (stopped, or stuck) is not raised: saying so
        // is the only honest answer, and the caller learns it from the status.
        if (!instance::ask_running_hub_to_raise(settings->directory(), std::chrono::seconds(3))) {
            fmt::print(stderr, "ZeloOrbyx is already running, but the running hub did not answer\n");
            return 1;
        }
        fmt::print("ZeloOrbyx is already running; its window was brought to the front\n");
        return 0;
    } else {
        single = std::move(*acquired);
    }

    logging::init_logger();
    zo::log::info(log_target, "Starting ZeloOrbyx, settings in {}", settings->directory().string());
    // Only the hub that holds the lock may clear what saves of a killed hub left behind.
    if (single) {
        if (auto const removed = settings->remove_leftover_temporaries(); removed > 0)
            zo::log::info(log_target, "Removed {} unfinished settings file(s) of an earlier run", removed);
    }

    host::WindowConfig const window_config {
        .title = "ZeloOrbyx",
        .width = 800,
        .height = 600,
        .min_width = 800,
        .min_height = 600,
        .resizable = true,
        .decorated = true,
    };
    std::filesystem::path const assets_dir = zo::os::asset_release_path("/assets");

    // A development switch: the page over standard input and output instead of a window, for the
    // browser tests.
    if (environment("ZELO_ORBYX_HOST") == "pipe") {
        zo::runtime::GlibExecutor executor;
        auto hub = make_hub(executor, *settings, platform::gtk::Host::Pipe);
        if (!hub) {
            zo::log::error(log_target, "{}", hub.error().message);
            return 1;
        }
        // Without a window there is nothing to bring forward; the request is logged.
        host::PipeHostStop stop;
        serve_later_starts(single, **hub, executor, [] { }, stop);
        auto served = host::run_pipe_host(*(*hub)->dom, assets_dir, STDIN_FILENO, stdout, stop);
        if (single)
            single->stop_serving();
        if (!served) {
            zo::log::error(log_target, "{}", served.error().message);
            return 1;
        }
        return 0;
    }

    if (environment("DISPLAY").empty() && environment("WAYLAND_DISPLAY").empty()) {
        fmt::print(stderr,
            "No display: neither DISPLAY nor WAYLAND_DISPLAY is set, so the window cannot open.\n"
            "Run the hub on a desktop session, or see it at work without one: scripts/run.sh plays the demo.\n");
        return 1;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        fmt::print(stderr, "Cannot open the display \"{}\": the window cannot open.\n",
            environment("WAYLAND_DISPLAY").empty() ? environment("DISPLAY") : environment("WAYLAND_DISPLAY"));
        return 1;
    }

    zo::runtime::GlibExecutor executor;
    auto after_first_paint = std::make_shared<AfterFirstPaint>();
    auto hub = make_hub(executor, *settings, platform::gtk::Host::Window, after_first_paint);
    if (!hub) {
        zo::log::error(log_target, "{}", hub.error().message);
        return 1;
    }
    auto window = host::WebWindow::create(window_config, *(*hub)->dom, assets_dir);
    if (!window) {
        zo::log::error(log_target, "{}", window.error().message);
        return 1;
    }
    // Looking the window's icon up in the theme and drawing it took tens of milliseconds that the first
    // paint waited for; GTK gives a window shown meanwhile the icon once it is set.
    after_first_paint->add([assets_dir] { set_window_icon(assets_dir); });
    (*window)->on_first_paint([after_first_paint] { after_first_paint->painted(); });
    (*hub)->tray_window->set(window->get());
    (*hub)->platform->set_window((*window)->window());
    serve_later_starts(single, **hub, executor, [shown = window->get()] { shown->present(); }, [] {
        if (gtk_main_level() > 0)
            gtk_main_quit();
    });
    // A termination request ends the hub as closing its window does, so that what the hub made on
    // the system (virtual displays on X11) goes with it.
    for (int signal : { SIGTERM, SIGINT, SIGHUP }) {
        g_unix_signal_add(signal, [](gpointer) -> gboolean {
            if (gtk_main_level() > 0)
                gtk_main_quit();
            return G_SOURCE_CONTINUE;
        }, nullptr);
    }
    (*window)->run();
    if (single)
        single->stop_serving();
    (*hub)->tray_window->set(nullptr);
    (*hub)->platform->set_window(nullptr);
    return 0;
}
