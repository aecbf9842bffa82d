#include "pages/save_diagnostics_button.hpp"

#include "components/button.hpp"
#include "components/spinner.hpp"
#include "hooks/toasts.hpp"
#include "hooks/use_arc_context.hpp"
#include "pages/hub_context.hpp"

#include <diagnostics/diagnostics.hpp>
#include <logging/logger.hpp>
#include <services/app_state.hpp>
#include <services/ar_space_service.hpp>
#include <services/glasses_service.hpp>
#include <updates/check_updates.hpp>

#include <runtime/own_thread.hpp>
#include <runtime/task.hpp>
#include <ui/hooks.hpp>
#include <ui/toast.hpp>
#include <zo/log.hpp>

#include <atomic>
#include <chrono>
#include <memory>

namespace zelo_orbyx::pages {

using namespace zo::ui;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "zelo_orbyx::pages::save_diagnostics_button";

// `saving` is already set: by the click, so that a second click in the same turn starts nothing.
zo::runtime::Task save(Signal<bool> saving, diagnostics::Snapshot snapshot, fs::path folder, ToastManager toasts)
{
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    zo::runtime::CancelOnExit cancel_on_exit(cancelled);
    auto write = [snapshot = std::move(snapshot), folder = std::move(folder), cancelled]() -> zo::Result<fs::path> {
        auto target = folder;
        if (target.empty())
            target = ZO_TRY(diagnostics::downloads_directory());
        // Whatever goes wrong ends as an error: the spinner must give way to an answer.
        try {
            return diagnostics::save_diagnostics(snapshot, target, *cancelled);
        } catch (std::exception const& error) {
            return zo::make_error(error.what());
        }
    };
    auto const saved = co_await zo::runtime::run_on_own_thread(write);
    saving.set(false);
    if (saved) {
        zo::log::info(log_target, "Diagnostics saved to {}", saved->string());
        toasts.popup(hooks::success_toast("Diagnostics saved", saved->string()));
    } else {
        zo::log::error(log_target, "Cannot save diagnostics: {}", saved.error().message);
        toasts.popup({
            .heading = "Cannot save diagnostics",
            .text = saved.error().message,
            .icon = ToastIcon::Error,
            .position = ToastPosition::BottomLeft,
            .closable = true,
            // The reason is what the user acts on: it stays until they close it.
            .hide_after = std::nullopt,
        });
    }
}

}

Element SaveDiagnosticsButton(const SaveDiagnosticsButtonProps& props)
{
    auto const hub = use_context<HubContext>();
    auto const updates = use_context<updates::UpdateServices>();
    auto const state = use_context<services::AppState>();
    auto toasts = use_context<ToastManager>();
    auto vuvuzev = hooks::use_arc_context<services::VuVuzevService>();
    auto glasses = hooks::use_arc_context<services::GlassesService>();
    auto saving = use_signal(false);

    auto on_click = use_callback<const Event&>([=, folder = props.folder](const Event&) {
        if (saving.peek())
            return;
        diagnostics::Snapshot snapshot;
        snapshot.taken = std::chrono::system_clock::now();
        snapshot.settings_directory = hub.settings_directory;
        snapshot.log_directory = logging::log_directory();
        snapshot.update_config = updates.config;
        if (hub.platform.displays)
            snapshot.displays = hub.platform.displays->active_displays();
        else
            snapshot.displays = zo::make_error("no display facility");
        snapshot.monitors = state.monitors.peek();
        snapshot.selected_monitor = state.selected_monitor.peek();
        snapshot.usb = hub.platform.usb;
        snapshot.window_libraries = hub.window_libraries;
        snapshot.glasses = glasses.write()->get_connected_devices();
        // A copy shares the supervisor's state, and reading it needs no hold on the service.
        auto const sidecar = vuvuzev.write()->sidecar();
        bool const connected = state.ar_space_state.peek() == std::optional(true);
        snapshot.renderer_state = connected ? "connected" : sidecar.running() ? "starting" : "stopped";
        snapshot.renderer_path = sidecar.path();
        snapshot.renderer_output = sidecar.last_output();
        if (auto const why = hub.platform.virtual_displays->unavailable())
            snapshot.virtual_displays_unavailable = why->message;
        if (auto const why = platform::input_watch_unavailable(hub.platform))
            snapshot.input_watch_unavailable = why->message;
        saving.set(true);
        if (!hub.root_tasks.spawn(save(saving, std::move(snapshot), folder, toasts)))
            saving.set(false);
    });

    if (saving())
        return components::spinner("Saving diagnostics");
    return component(components::Button,
        {
            .variant = components::ButtonVariant::Outline,
            .size = components::ButtonSize::Sm,
            .class_ = "border-violet-500 text-violet-200 hover:bg-violet-700",
            .children = text("Save diagnostics"),
            .onclick = on_click,
        });
}

}
