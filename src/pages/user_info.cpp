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

#include <system/os.hpp>

#include <runtime/background.hpp>
#include <runtime/task.hpp>
#include <ui/hooks.hpp>
#include <ui/toast.hpp>
#include <zo/log.hpp>

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>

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

// Takes its texts by value and moves them on, so it serves fixed labels as well as the note the
// system supplied.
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
    // A refusal leaves UserInfo on the same block, so the user can press again; a grant moves it
    // on to the next section.
    granted.set(answer);
}

Task continue_home(Shared<services::AuthService> auth, AppRouter router)
{
    // What write() returns is a temporary that ends with this statement, so it is not held while
    // the route changes.
    auth.write()->set_has_opened_first_time(false);
    router.replace(Route::home());
    // Nothing is awaited here. The co_return is what makes the function a coroutine, which a Task
    // for the spawner has to be.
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
        ZO_TRY(start->switch_off());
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

// A permission the system grants through no prompt of its own (the user runs a command, say) comes
// with words of the system's: they take the place of the grant line, and the button only looks again.
void ask_again(Signal<bool> granted, Signal<std::string> note, bool answer, std::string now, ToastManager const& toasts)
{
    // The note also decides what UserInfo shows after a refusal: with words it offers "Check
    // Again", with an empty note the ordinary grant block.
    note.set(std::move(now));
    ask(granted, answer, toasts);
}

// Empty words give an empty Element, so callers can place the line without checking whether there
// is anything to say.
Element note_line(std::string words)
{
    if (words.empty())
        return {};
    return h("p", { cls("text-amber-200"), attr("role", "note") }, { text(std::move(words)) });
}

// Serves both as the button's label and as the answer compared against, so the two cannot drift
// apart.
constexpr std::string_view add_shortcut_answer = "Add";

// What the desktop runs on Control+E: the hub's launcher, as "Start at login" starts it, with the
// action a later start forwards to the running hub.
platform::DesktopShortcutRequest enter_ar_request(HubContext const& hub)
{
    std::filesystem::path launcher;
    // The launcher known to start_at_login comes first; the path of the running program is used
    // only where that service is absent.
    if (hub.start_at_login)
        launcher = hub.start_at_login->launcher();
    else if (auto executable = zo::os::current_executable_path())
        launcher = *executable;
    // Program and option are separate items: a launcher at /opt/hub gives "/opt/hub" and
    // "--enter-ar". The dialog relies on that order when it shows the front and back of the
    // command.
    return { .name = "ZeloOrbyx: send the pointer into the AR space", .command = { launcher.string(), "--enter-ar" }, .key = platform::control_e };
}

// The desktop's own keyboard shortcut for Control+E, where the session gives programs none: offered,
// added only once the user agreed in the dialog, shown with its remove button once there, and never
// in place of the user's own shortcut on the same keys.
Element DesktopShortcutOffer(const NoProps&)
{
    auto const hub = use_context<HubContext>();
    auto toasts = use_context<ToastManager>();
    auto shortcut = hub.platform.desktop_shortcut;
    auto const request = use_hook([&] { return enter_ar_request(hub); });
    auto status = use_hook([&] {
        auto read = shortcut->status(request);
        if (!read)
            zo::log::error(log_target, "Cannot read the desktop's keyboard shortcuts: {}", read.error().message);
        return Signal<std::optional<platform::DesktopShortcutStatus>>(read ? std::optional(*read) : std::nullopt);
    });

    auto offer = use_callback<const Event&>([shortcut, request, status, toasts, dialogs = hub.platform.dialogs](const Event&) {
        platform::MessageDialog dialog {
            .title = "Add a keyboard shortcut",
            .text = fmt::format("Add Control+E to GNOME's keyboard shortcuts? GNOME will then run \"{} {}\", which sends the pointer into "
                                "the AR space. You can remove it here or in GNOME's Settings.",
                request.command.front(), request.command.back()),
            .level = platform::DialogLevel::Info,
            .buttons = { "Cancel", std::string(add_shortcut_answer) },
        };
        auto shown = dialogs->show(std::move(dialog), [shortcut, request, status, toasts](platform::DialogAnswer answer) {
            if (answer != std::optional<std::string>(add_shortcut_answer))
                return;
            auto added = shortcut->add(request);
            if (!added) {
                zo::log::error(log_target, "Cannot add the keyboard shortcut: {}", added.error().message);
                toasts.popup(hooks::error_toast("Cannot add the keyboard shortcut: " + added.error().message));
                // What the desktop holds now, whatever part of the change it kept.
                if (auto read = shortcut->status(request))
                    status.set(*read);
                return;
            }
            status.set(*added);
        });
        if (!shown)
            zo::log::error(log_target, "Failed to show the shortcut dialog: {}", shown.error().message);
    });
    auto remove = use_callback<const Event&>([shortcut, request, status, toasts](const Event&) {
        if (auto removed = shortcut->remove(); !removed) {
            zo::log::error(log_target, "Cannot remove the keyboard shortcut: {}", removed.error().message);
            toasts.popup(hooks::error_toast("Cannot remove the keyboard shortcut: " + removed.error().message));
        }
        auto read = shortcut->status(request);
        status.set(read ? std::optional(*read) : std::nullopt);
    });

    auto const now = status();
    if (!now)
        return {};
    auto line = [](std::string words) { return h("p", { cls("text-center text-violet-200") }, { text(std::move(words)) }); };
    switch (now->state) {
    case platform::DesktopShortcutState::Absent:
        return h("div", { cls("w-full space-y-2") },
            {
                component(Button,
                    { .class_ = std::string(grant_classes), .children = text("Add Control+E to GNOME's shortcuts"), .onclick = offer }),
                line("GNOME runs its keyboard shortcuts for any program: the hub adds its own only once you agree."),
            });
    case platform::DesktopShortcutState::Added:
        return h("div", { cls("w-full space-y-2") },
            {
                // The user may clear the entry's keys in GNOME's Settings, which keeps it disabled.
                line(now->detail.empty()
                        ? std::string("GNOME's keyboard shortcuts hold the hub's entry, but it is disabled: it has no keys, so it sends nothing "
                                      "into the AR space. Give it keys in GNOME's Settings, or remove it here.")
                        : fmt::format("GNOME's keyboard shortcuts hold the hub's {}, which sends the pointer into the AR space.", now->detail)),
                component(Button,
                    {
                        .variant = ButtonVariant::Outline,
                        .size = ButtonSize::Sm,
                        .class_ = std::string(outline_classes),
                        .children = text("Remove the GNOME shortcut"),
                        .onclick = remove,
                    }),
            });
    case platform::DesktopShortcutState::TakenByUser:
        return line(fmt::format("Control+E already runs your GNOME keyboard shortcut \"{}\", so the hub adds none and leaves yours as it is.",
            now->detail));
    }
    return {};
}

Task check_update(Signal<bool> checking, AppRouter router, updates::UpdateServices services, ToastManager toasts)
{
    // Without a usable service no request is made, so "no update" would be a claim nobody checked.
    if (auto const usable = updates::validate_update_config(*services.config); !usable) {
        zo::log::warn(log_target, "No update check is made: {}", usable.error().message);
        toasts.popup(hooks::error_toast("Updates cannot be checked: " + usable.error().message));
        co_return;
    }
    // Set only after the config has passed, so a refused check never shows the spinner. While it
    // is true the footer has no button, and no second check can be started from it.
    checking.set(true);
    // When an update is offered, the update page takes the place of this one and the task ends
    // with it. The lines below therefore serve the run that stays on this page.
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
    auto accessibility_note = use_hook([&] { return Signal<std::string>(permissions->accessibility_note()); });
    auto const screen_recording_note = use_hook([&] { return permissions->screen_capture_note(); });
    auto const glasses_sensor_note = use_hook([&] { return permissions->glasses_sensor_note(); });
    auto checking_update = use_signal(false);
    auto const start_at_login = hub.start_at_login;
    auto starts_at_login = use_hook([&] { return Signal<bool>(start_at_login && start_at_login->enabled()); });
    auto switching_start = use_signal(false);
    // Tasks started from a button belong to the page: the button itself may go while they run.
    auto const page = use_spawner();

    auto grant_screen_recording = use_callback<const Event&>(
        [screen_recording, permissions, toasts](const Event&) { ask(screen_recording, services::request_screen_recording(*permissions), toasts); });
    auto grant_accessibility = use_callback<const Event&>([accessibility, accessibility_note, permissions, toasts](const Event&) {
        bool const answer = services::request_permission(*permissions);
        ask_again(accessibility, accessibility_note, answer, permissions->accessibility_note(), toasts);
    });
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
            // The folder's path lets the user open it some other way.
            toasts.popup(hooks::error_toast("Cannot open the log folder", folder ? folder->string() : opened.error().message));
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
        if (accessibility_note().empty()) {
            section = grant_block("Grant Accessibility Permission",
                grant_accessibility,
                "Accessibility permission required to move your mouse from virtual world to the desktop");
        } else {
            section = fragment({ note_line(screen_recording_note), grant_block("Check Again", grant_accessibility, accessibility_note()) });
        }
    } else {
        bool const has_opened_first_time = auth.write()->has_opened_first_time();
        Element input_note;
        if (auto const why = platform::input_watch_unavailable(hub.platform))
            input_note = h("p", { cls("text-amber-200"), attr("role", "note") }, { text(why->message) });
        section = fragment({
            note_line(screen_recording_note),
            note_line(accessibility_note()),
            std::move(input_note),
            note_line(glasses_sensor_note),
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

    // Only GNOME's shell needs an extension for the icon; elsewhere a panel without a watcher is the
    // user's choice, and the log says so.
    Element tray_note;
    if (hub.platform.name == "gnome" && hub.platform.tray) {
        if (auto const why = hub.platform.tray->unavailable())
            tray_note = note_line(why->message);
    }

    return component(components::AppContainer,
        {
            .children = h("div", { cls("flex flex-col items-center justify-center p-10 space-y-4") },
                { section, std::move(tray_note), hub.platform.desktop_shortcut ? component(DesktopShortcutOffer, {}) : Element {}, contact, logs,
                    component(SaveDiagnosticsButton, {}), login }),
            .show_user_button = false,
            .header_right = Element {},
            .footer_right = h("div", {}, { footer_item }),
        });
}

}
