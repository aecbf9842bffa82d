#include <app.hpp>
#include <assets.hpp>

#include "hooks/toasts.hpp"
#include "hooks/use_arc_context.hpp"
#include "hooks/use_persisted.hpp"
#include "pages/home/home.hpp"
#include "pages/hub_context.hpp"
#include "pages/splash.hpp"
#include "pages/update/update.hpp"
#include "pages/user_info.hpp"
#include "router.hpp"

#include <services/app_state.hpp>
#include <services/ar_space_service.hpp>
#include <services/auth_service.hpp>
#include <services/display_service.hpp>
#include <services/glasses_service.hpp>
#include <services/shortcut_service.hpp>
#include <updates/check_updates.hpp>
#include <displays/monitor_utils.hpp>
#include <tray/tray_utils.hpp>

#include <common_zox/rendering_window.hpp>
#include <runtime/serial_queue.hpp>
#include <ui/hooks.hpp>
#include <ui/router.hpp>
#include <ui/toast.hpp>
#include <zo/log.hpp>

#include <nlohmann/json.hpp>

#include <type_traits>

namespace zelo_orbyx {

using namespace zo::ui;
using common_zox::RenderingWindow;

namespace {

constexpr std::string_view log_target = "zelo_orbyx::app";

nlohmann::ordered_json desktop_json(RenderingWindow const& window)
{
    return {
        { "id", window.id },
        { "name", window.friendly_name },
        { "width", window.width },
        { "height", window.height },
    };
}

// What --status prints. The renderer is "connected" while its link is up, "starting" while its
// process runs without one, and "stopped" otherwise.
std::string status_json(services::AppState const& state, services::DeviceList const& devices, bool renderer_running)
{
    auto glasses = nlohmann::ordered_json::array();
    for (auto const& device : devices)
        glasses.push_back({ { "id", device.id }, { "name", device.name } });
    auto const selected = state.selected_monitor.peek();
    auto const connected = state.ar_space_state.peek() == std::optional(true);
    auto virtual_desktops = nlohmann::ordered_json::array();
    for (auto const& window : state.monitors.peek()) {
        if (window.properties.is_virtual)
            virtual_desktops.push_back(desktop_json(window));
    }
    nlohmann::ordered_json status {
        { "glasses", std::move(glasses) },
        { "desktop", selected ? desktop_json(*selected) : nlohmann::ordered_json(nullptr) },
        { "renderer", connected ? "connected" : renderer_running ? "starting" : "stopped" },
        { "virtual_desktops", std::move(virtual_desktops) },
    };
    // Names come from the system and the user; what is not UTF-8 is replaced, never a reason to fail.
    return status.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Element route_page(const Route& route)
{
    return std::visit(
        [](auto const& page) -> Element {
            using Page = std::decay_t<decltype(page)>;
            if constexpr (std::is_same_v<Page, Route::Splash>)
                return component(pages::Splash, {});
            else if constexpr (std::is_same_v<Page, Route::UserInfo>)
                return component(pages::UserInfo, {});
            else if constexpr (std::is_same_v<Page, Route::Home>)
                return component(pages::home::Home, {});
            else
                return component(pages::UpdatePage, { .app_update = page.app_update });
        },
        route.page);
}

void install_tray(AppEnvironment const& environment)
{
    // The tray keeps its handler, and the platform may be the tray itself: a weak reference keeps
    // the two from holding each other.
    std::weak_ptr<platform::Displays> weak_displays = environment.platform.displays;
    environment.platform.tray->set_event_handler([window = environment.tray_window, weak_displays](platform::TrayEvent event) {
        auto displays = weak_displays.lock();
        if (!window || !displays)
            return;
        tray::on_tray_icon_event(event, *window, [&displays](double x, double y) -> std::optional<tray::MonitorBounds> {
            auto const monitor = displays::get_monitor_from_position(*displays, x, y);
            if (!monitor)
                return std::nullopt;
            return tray::MonitorBounds { .x = monitor->x, .y = monitor->y, .width = monitor->width, .height = monitor->height };
        });
    });
    tray::setup_tray(*environment.platform.tray, environment.tray_icon_path);
}

}

Element App(const AppProps& props)
{
    auto const& environment = *props.environment;
    auto& executor = use_executor();

    auto& settings = use_hook([&] {
        if (environment.settings_entries)
            return *environment.settings_entries;
        return hooks::SettingsEntries(environment.settings, std::make_shared<zo::runtime::SerialQueue>(*environment.background));
    });
    auto selected_monitor = hooks::use_persisted<std::optional<RenderingWindow>>(settings, "selected_monitor", std::nullopt);
    auto has_opened_first_time = hooks::use_persisted<bool>(settings, "has_opened_first_time", false);

    auto& toasts = provide_context([&] { return ToastManager(executor); });
    auto const& app_state = provide_context(
        [&] { return services::AppState::create(selected_monitor, services::LayoutFile(settings.store(), settings.saves())); });

    auto vuvuzev = hooks::provide_arc_context([&] { return services::VuVuzevService(environment.renderer_path, *environment.background); });
    auto glasses = hooks::provide_arc_context(
        [&] { return services::GlassesService(environment.platform.usb, *environment.background, environment.devices_file.table); });
    hooks::provide_arc_context([&] { return services::DisplayService::create(environment.platform); });
    hooks::provide_arc_context([&] { return services::AuthService(environment.platform.permissions, has_opened_first_time); });
    auto shortcuts = hooks::provide_arc_context([&] { return services::ShortcutService(environment.platform.middle_button, executor); });

    use_hook([&] {
        if (auto const& remote = environment.remote_actions) {
            remote->enter_ar = [shortcuts, state = app_state]() -> zo::Result<void> {
                // Only a connected renderer takes the pointer; without one the request would end in a
                // log line, and the later start would still have said "ok".
                if (state.ar_space_state.peek() != std::optional(true))
                    return zo::make_error("the AR space is not running");
                return shortcuts.write()->request();
            };
            remote->status = [state = app_state, glasses, vuvuzev] {
                // One service's guard at a time: each is released at the end of its own statement.
                auto const devices = glasses.write()->get_connected_devices();
                bool const renderer_running = vuvuzev.write()->sidecar().running();
                return status_json(state, devices, renderer_running);
            };
        }
        return true;
    });

    provide_context([&] {
        return pages::HubContext {
            .platform = environment.platform,
            .background = environment.background,
            .root_tasks = use_spawner(),
            .settings_directory = environment.settings.has_directory() ? environment.settings.directory() : std::filesystem::path {},
            .start_at_login = environment.start_at_login,
            .window_libraries = environment.window_libraries,
        };
    });
    provide_context([&] {
        return updates::UpdateServices {
            .config = environment.update_config,
            .dialogs = environment.platform.dialogs,
            .opener = environment.platform.opener,
        };
    });

    use_hook([&] {
        // The tray icon took tens of milliseconds that the window's first paint waited for.
        if (environment.after_first_paint)
            environment.after_first_paint([shared = props.environment] { install_tray(*shared); });
        else
            install_tray(environment);
        if (auto contact = updates::validate_contact_url(*environment.update_config); !contact)
            zo::log::warn(log_target, "\"Contact Us\" has nothing to open: {}", contact.error().message);
        if (auto const& error = environment.devices_file.error) {
            // Shown until closed: at start a toast that hides itself could come and go unseen.
            auto toast = hooks::error_toast(fmt::format("{} was ignored: {}", ar_drivers::devices_file_name, *error));
            toast.hide_after.reset();
            toasts.popup(std::move(toast));
        }
        return true;
    });

    return fragment({
        head_link("icon", std::string(FAVICON)),
        head_link("stylesheet", std::string(MAIN_CSS)),
        head_link("stylesheet", std::string(TAILWIND_CSS)),
        component(ToastFrame, ToastFrameProps { toasts }),
        component(RouterView<Route>, { .initial = Route::splash(), .page = route_page }),
    });
}

}
