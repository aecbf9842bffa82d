#include "pages/user_info.hpp"

#include "components/app_container.hpp"
#include "components/button.hpp"
#include "components/label.hpp"
#include "components/spinner.hpp"
#include "components/switch.hpp"
#include "hooks/toasts.hpp"
#include "hooks/use_arc_context.hpp"
#include "pages/hub_context.hpp"
#include "pages/instructions.hpp"
#include "pages/save_diagnostics_button.hpp"
#include "router.hpp"

#include <logging/logger.hpp>
#include <services/auth_service.hpp>
#include <updates/check_updates.hpp>

#include <runtime/background.hpp>
#include <runtime/task.hpp>
#include <ui/hooks.hpp>
#include <ui/toast.hpp>
#include <zo/log.hpp>

namespace zelo_orbyx::pages {

using namespace zo::ui;
using components::Button;
using components::ButtonSize;
using components::ButtonVariant;
using components::Label;
using components::Switch;
using zo::runtime::Shared;
using zo::runtime::Task;

namespace {

constexpr std::string_view log_target = "zelo_orbyx::pages::user_info";
constexpr std::string_view grant_classes = "w-full bg-violet-600 hover:bg-violet-500 text-white";
constexpr std::string_view outline_classes = "border-violet-500 text-violet-200 hover:bg-violet-700";

Element grant_block(std::string label, EventHandler onclick, std::string explanation)
{
    return h("div", { cls("w-full space-y-2") },
        {
            component(Button, { .class_ = std::string(grant_classes), .children = text(std::move(label)), .onclick = std::move(onclick) }),
            h("p", { cls("text-center text-violet-200") }, { text(std::move(explanation)) }),
        });
}

// The answer of a grant request: a refusal pops the toast, and either way the flag takes the answer.
void ask(Signal<bool> granted, bool answer, ToastManager const& toasts)
{
    if (!answer)
        toasts.popup(hooks::error_toast("Failed to verify permission"));
    granted.set(answer);
}

Task continue_home(Shared<services::AuthService> auth, AppRouter router)
{
    auth.write()->set_has_opened_first_time(false);
    router.replace(Route::home());
    co_return;
}

// The entry is written (and synced) off the UI thread. The switch shows the entry as it is once the
// change is done; clicks meanwhile are ignored, so changes never overtake each other.
Task switch_start_at_login(std::shared_ptr<const autostart::StartAtLogin> start, Signal<bool> on, Signal<bool> switching,
    zo::runtime::BackgroundRuntime& background, ToastManager toasts)
{
    bool const wanted = !on.peek();
    switching.set(true);
    auto change = [start, wanted]() -> zo::Result<void> {
        if (wanted)
            return start->switch_on();
        if (auto removed = start->switch_off(); !removed)
            return removed.error();
        return {};
    };
    auto const changed = co_await zo::runtime::run_on(background, change);
    switching.set(false);
    if (!changed) {
        zo::log::error(log_target, "Cannot change start at login: {}", changed.error().message);
        toasts.popup(hooks::error_toast("Cannot change start at login"));
        co_return;
    }
    if (wanted)
        zo::log::info(log_target, "The hub starts at login: wrote {}", start->entry_path().string());
    else
        zo::log::info(log_target, "The hub no longer starts at login: removed {}", start->entry_path().string());
    on.set(wanted);
}

Task check_update(Signal<bool> checking, AppRouter router, updates::UpdateServices services, ToastManager toasts)
{
    // Without a usable service no request is made, so "no update" would be a claim nobody checked.
    if (auto const usable = updates::validate_update_config(*services.config); !usable) {
        zo::log::warn(log_target, "No update check is made: {}", usable.error().message);
        toasts.popup(hooks::error_toast("Updates cannot be checked: " + usable.error().message));
        co_return;
    }
    checking.set(true);
    bool const offered = co_await updates::check_app_update_with_dialog(update_page_opener(router), services);
    checking.set(false);
    if (!offered)
        toasts.popup(hooks::success_toast("No Update Available", "You are already using latest version"));
}

}

Element UserInfo(const NoProps&)
{
    auto router = use_context<AppRouter>();
    auto const hub = use_context<HubContext>();
    auto const updates = use_context<updates::UpdateServices>();
    auto toasts = use_context<ToastManager>();
    auto auth = hooks::use_arc_context<services::AuthService>();
    auto permissions = hub.platform.permissions;

    auto screen_recording = use_hook([&] { return Signal<bool>(services::screen_recording_granted(*permissions)); });
    auto accessibility = use_hook([&] { return Signal<bool>(services::accessibility_granted(*permissions)); });
    auto checking_update = use_signal(false);
    auto const start_at_login = hub.start_at_login;
    auto starts_at_login = use_hook([&] { return Signal<bool>(start_at_login && start_at_login->enabled()); });
    auto switching_start = use_signal(false);
    // Tasks started from a button belong to the page: the button itself may go while they run.
    auto const page = use_spawner();

    auto grant_screen_recording = use_callback<const Event&>(
        [screen_recording, permissions, toasts](const Event&) { ask(screen_recording, services::request_screen_recording(*permissions), toasts); });
    auto grant_accessibility = use_callback<const Event&>(
        [accessibility, permissions, toasts](const Event&) { ask(accessibility, services::request_permission(*permissions), toasts); });
    auto go_on = use_callback<const Event&>([page, auth, router](const Event&) { page.spawn(continue_home(auth, router)); });
    // A failure to open the contact page is not the user's concern here: nothing is shown. A page
    // that was never set is: the click would otherwise do nothing at all.
    auto contact_us = use_callback<const Event&>([opener = hub.platform.opener, config = updates.config, toasts](const Event&) {
        if (!config || config->contact_url.empty()) {
            toasts.popup(hooks::error_toast("No contact address is set"));
            return;
        }
        if (opener)
            (void)opener->open_url(config->contact_url);
    });
    auto open_logs = use_callback<const Event&>([opener = hub.platform.opener, toasts](const Event&) {
        auto const folder = logging::log_directory();
        auto const opened = !opener ? zo::Result<void>(zo::make_error("no opener on this system"))
            : folder                ? opener->open_folder(*folder)
                                    : zo::Result<void>(zo::make_error("no home folder to keep logs in"));
        if (!opened) {
            zo::log::error(log_target, "Cannot open the log folder: {}", opened.error().message);
            toasts.popup(hooks::error_toast("Cannot open the log folder"));
        }
    });
    auto flip_start_at_login = use_callback<const Event&>(
        [page, start_at_login, starts_at_login, switching_start, background = hub.background, toasts](const Event&) {
            if (start_at_login && !switching_start.peek())
                page.spawn(switch_start_at_login(start_at_login, starts_at_login, switching_start, *background, toasts));
        });
    auto check = use_callback<const Event&>(
        [page, checking_update, router, updates, toasts](const Event&) { page.spawn(check_update(checking_update, router, updates, toasts)); });

    Element section;
    if (!screen_recording()) {
        section = grant_block("Grant ScreenRecording Permission",
            grant_screen_recording,
            "screen recording permission is required to capture display and present in virtual world");
    } else if (!accessibility()) {
        section = grant_block("Grant Accessibility Permission",
            grant_accessibility,
            "Accessibility permission required to move your mouse from virtual world to the desktop");
    } else {
        bool const has_opened_first_time = auth.write()->has_opened_first_time();
        Element input_note;
        if (auto const why = platform::input_watch_unavailable(hub.platform))
            input_note = h("p", { cls("text-amber-200"), attr("role", "note") }, { text(why->message) });
        section = fragment({
            std::move(input_note),
            component(ConnectionInstructions, { .initially_open = !has_opened_first_time }),
            component(ControlInstructions, {}),
            component(Button,
                {
                    .class_ = std::string(grant_classes),
                    .children = text("Continue"),
                    .onclick = go_on,
                }),
        });
    }

    auto contact = component(Button,
        {
            .variant = ButtonVariant::Outline,
            .size = ButtonSize::Sm,
            .class_ = std::string(outline_classes),
            .children = text("Contact Us"),
            .onclick = contact_us,
        });
    auto logs = component(Button,
        {
            .variant = ButtonVariant::Outline,
            .size = ButtonSize::Sm,
            .class_ = std::string(outline_classes),
            .children = text("Open log folder"),
            .onclick = open_logs,
        });

    // The label around the switch names it and takes clicks for it.
    Element login;
    if (start_at_login) {
        login = component(Label,
            {
                .class_ = "flex items-center gap-2 text-violet-200 cursor-pointer",
                .children = fragment({
                    component(Switch, { .checked = starts_at_login(), .onclick = flip_start_at_login }),
                    text("Start at login"),
                }),
            });
    }

    Element footer_item;
    if (checking_update()) {
        footer_item = components::spinner("Checking for updates");
    } else {
        footer_item = component(Button,
            {
                .variant = ButtonVariant::Outline,
                .size = ButtonSize::Sm,
                .class_ = std::string(outline_classes),
                .children = text("Check Update"),
                .onclick = check,
            });
    }

    return component(components::AppContainer,
        {
            .children = h("div", { cls("flex flex-col items-center justify-center p-10 space-y-4") }, { section, contact, logs, component(SaveDiagnosticsButton, {}), login }),
            .show_user_button = false,
            .header_right = Element {},
            .footer_right = h("div", {}, { footer_item }),
        });
}

}
