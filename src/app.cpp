#include <app.hpp>
#include <assets.hpp>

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

#include <type_traits>

namespace zelo_orbyx {

using namespace zo::ui;
using common_zox::RenderingWindow;

namespace {

constexpr std::string_view log_target = "zelo_orbyx::app";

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
    provide_context([&] { return services::AppState::create(selected_monitor); });

    hooks::provide_arc_context([&] { return services::VuVuzevService(environment.renderer_path, *environment.background); });
    hooks::provide_arc_context([&] { return services::GlassesService(environment.platform.usb, *environment.background); });
    hooks::provide_arc_context([&] { return services::DisplayService::create(environment.platform); });
    hooks::provide_arc_context([&] { return services::AuthService(environment.platform.permissions, has_opened_first_time); });
    hooks::provide_arc_context([&] { return services::ShortcutService(environment.platform.middle_button); });

    provide_context([&] { return pages::HubContext { environment.platform, environment.background, use_spawner() }; });
    provide_context([&] {
        return updates::UpdateServices {
            .config = environment.update_config,
            .dialogs = environment.platform.dialogs,
            .opener = environment.platform.opener,
        };
    });

    use_hook([&] {
        install_tray(environment);
        if (auto contact = updates::validate_contact_url(*environment.update_config); !contact)
            zo::log::warn(log_target, "\"Contact Us\" has nothing to open: {}", contact.error().message);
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
