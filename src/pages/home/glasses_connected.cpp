#include "pages/home/glasses_connected.hpp"

#include "components/button.hpp"
#include "components/spinner.hpp"
#include "hooks/toasts.hpp"
#include "hooks/use_arc_context.hpp"
#include "pages/home/add_virtual_monitor.hpp"
#include "pages/home/choose_monitor.hpp"
#include "pages/home/monitor_component.hpp"
#include "pages/home/send_message.hpp"
#include "pages/hub_context.hpp"

#include <services/app_state.hpp>
#include <services/ar_space_service.hpp>
#include <services/display_service.hpp>

#include <runtime/channel.hpp>
#include <runtime/task.hpp>
#include <ui/hooks.hpp>
#include <ui/icon.hpp>
#include <ui/toast.hpp>
#include <zo/log.hpp>

#include <fmt/format.h>

#include <memory>

namespace zelo_orbyx::pages::home {

using namespace zo::ui;
using common_zox::RenderingWindow;
using components::Button;
using components::ButtonSize;
using components::ButtonVariant;
using zo::runtime::Receiver;
using zo::runtime::Shared;
using zo::runtime::Task;

namespace {

constexpr std::string_view log_target = "zelo_orbyx::pages::home::glasses_connected";
constexpr std::string_view tool_classes = "bg-violet-600 hover:bg-violet-500";
// The button of the reset dialog that confirms.
constexpr std::string_view reset_answer = "Reset";

using Notice = std::optional<std::string>;

// Everything the page's actions need, copied into each handler.
struct Actions {
    services::AppState state;
    ToastManager toasts;
    Shared<services::VuVuzevService> vuvuzev;
    models::ArDevice device;
    ar_space::NoticeSender notices;
    ar_space::WordsSender words;
    // Set while a start waits for remembered desktops on their way; shared by every rendering's copy.
    std::shared_ptr<bool> start_waits;

    void start() const
    {
        state.ar_space_state.set(std::nullopt);
        auto const monitor = state.selected_monitor.peek();
        if (!monitor) {
            toasts.popup(hooks::error_toast("Please select a desktop"));
            return;
        }
        // A renderer launched now would miss the remembered desktops still on their way: they are
        // in neither its launch record nor, since it is not connected when they arrive, told to it
        // later. The page starts it when the last one is there.
        if (auto const waiting = displays::desktops_on_their_way(state.layout.peek()); waiting > 0) {
            zo::log::info(log_target, "Starting AR Space once {} remembered virtual desktop(s) are made", waiting);
            *start_waits = true;
            return;
        }
        *start_waits = false;
        common_zox::CliArgs const arguments {
            .monitor = *monitor,
            .ar_device = std::to_string(device.vendor_id),
            .initial_rendering_monitors = state.rendering_windows.peek(),
        };
        vuvuzev.write()->start_ar_space(arguments, notices, words);
    }

    void select_desktop(std::optional<RenderingWindow> monitor) const
    {
        bool const has_monitor = monitor.has_value();
        state.selected_monitor.set(std::move(monitor));
        bool const running = vuvuzev.write()->sidecar().running();
        if (running) {
            zo::log::info(log_target, "Stopping AR Space");
            vuvuzev.write()->sidecar().stop();
        }
        if (has_monitor)
            start();
    }
};

// Makes the remembered virtual desktops marked as on their way again, one after another. It runs in
// the root's scope: a desktop on its way is finished and marked virtual even when the page goes
// first, or it would have no remove button. The start waiting for them is the page's own, so that
// a page mounted again meanwhile (glasses plugged in again) still starts the renderer.
Task make_remembered_desktops(HubContext hub, services::AppState state, Shared<services::DisplayService> display,
    Shared<services::VuVuzevService> vuvuzev)
{
    for (;;) {
        auto const config = displays::next_desktop_to_make(state.layout.peek());
        if (!config)
            break;
        std::optional<uint32_t> made;
        if (auto const why = hub.platform.virtual_displays->unavailable()) {
            zo::log::error(log_target, "The remembered virtual desktop {} cannot be made again: {}", zo::debug_quoted(config->name),
                why->message);
        } else {
            zo::log::info(log_target, "Making the remembered virtual desktop again: {}", virtual_display::debug_string(*config));
            auto const added = co_await services::DisplayService::add_virtual_display(display, *config, *hub.background);
            if (added)
                made = *added;
            else
                zo::log::error(log_target, "The remembered virtual desktop {} could not be made again: {}", zo::debug_quoted(config->name),
                    added.error().message);
        }
        state.change_layout([&](displays::Layout& layout) { displays::desktop_made(layout, *config, made); });
        if (made)
            send_choices(hub.root_tasks, state, vuvuzev, state.load_monitors(*hub.platform.displays, *made));
    }
}

Task start_now(Actions actions)
{
    actions.start();
    co_return;
}

Task follow_notices(Receiver<Notice> notices, Signal<std::optional<bool>> ar_space_state, ToastManager toasts)
{
    for (;;) {
        auto notice = co_await notices.recv();
        if (!notice)
            break;
        ar_space_state.set(false);
        if (*notice)
            toasts.popup(hooks::error_toast(**notice));
    }
}

Task follow_words(Receiver<std::string> words, ToastManager toasts)
{
    while (auto text = co_await words.recv())
        toasts.popup(hooks::error_toast(*text));
}

Element link_box(std::string status, bool waiting, std::string button_text, EventHandler onclick)
{
    return h("div", {},
        { h("div", { cls("text-center p-8 border border-dashed border-violet-500 rounded-lg") },
            {
                h("p", { cls("text-violet-300 mb-4") }, { text(status) }),
                when(waiting, components::spinner(std::move(status))),
                component(Button, { .class_ = "mt-4 bg-violet-600 hover:bg-violet-500", .children = text(std::move(button_text)), .onclick = std::move(onclick) }),
            }) });
}

// The icon comes in drawn, so that the icon collector of the build sees its name at the call.
Element tool_button(Element tool_icon, std::string label, EventHandler onclick)
{
    return component(Button,
        {
            .class_ = std::string(tool_classes),
            .children = fragment({ std::move(tool_icon), text(std::move(label)) }),
            .onclick = std::move(onclick),
        });
}

// The parts of the page that follow the monitor list and the layout are components of their own: a
// card's choice changes both, and only these parts then render again, not the whole page with its
// header and status.

// The line shown while remembered virtual desktops are made again.
Element DesktopsOnTheirWay(const NoProps&)
{
    auto state = use_context<services::AppState>();
    auto const waiting = displays::desktops_on_their_way(state.layout());
    return when(waiting > 0,
        h("div", { cls("flex items-center gap-2") },
            {
                h("p", { cls("text-green-200") }, { text(fmt::format("Making remembered virtual desktops: {} left", waiting)) }),
                components::spinner("Making remembered virtual desktops"),
            }));
}

struct MonitorChoiceProps {
    Callback<RenderingWindow> on_select_monitor;
    Callback<> on_refresh;

    friend bool operator==(const MonitorChoiceProps&, const MonitorChoiceProps&) = default;
};

Element MonitorChoice(const MonitorChoiceProps& props)
{
    auto state = use_context<services::AppState>();
    return component(ChooseMonitor, { .monitors = state.monitors(), .on_select_monitor = props.on_select_monitor, .on_refresh = props.on_refresh });
}

struct DesktopListProps {
    EventHandler open_form;
    EventHandler reset_layout;

    friend bool operator==(const DesktopListProps&, const DesktopListProps&) = default;
};

// The desktop cards, the add-desktop form in their place, or the note that there are none.
Element DesktopList(const DesktopListProps& props)
{
    auto state = use_context<services::AppState>();
    auto const& windows = state.rendering_windows.read();
    if (state.show_add_desktop())
        return component(AddVirtualMonitor, {});
    if (windows.empty()) {
        return h("div", { cls("text-center p-8 border border-dashed border-violet-500 rounded-lg") },
            {
                h("p", { cls("text-violet-300") }, { text("No virtual monitors added yet") }),
                component(Button,
                    {
                        .class_ = "mt-4 bg-violet-600 hover:bg-violet-500",
                        .children = fragment({ icon("plus", "h-4 w-4 mr-2"), text("Add Your First Desktop") }),
                        .onclick = props.open_form,
                    }),
            });
    }
    std::vector<Element> cards;
    for (auto const& window : windows)
        cards.push_back(keyed(std::to_string(window.id), component(MonitorComponent, { .monitor = window })));
    cards.push_back(keyed("reset-layout",
        h("div", { cls("flex justify-end pt-4") },
            { component(Button,
                {
                    .variant = ButtonVariant::Outline,
                    .size = ButtonSize::Sm,
                    .class_ = "border-violet-500 text-violet-200 hover:bg-violet-700",
                    .children = fragment({ icon("rotate-ccw", "h-4 w-4 mr-2"), text("Reset layout") }),
                    .onclick = props.reset_layout,
                }) })));
    return fragment(std::move(cards));
}

}

Element GlassesConnected(const GlassesConnectedProps& props)
{
    auto const hub = use_context<HubContext>();
    auto state = use_context<services::AppState>();
    auto toasts = use_context<ToastManager>();
    auto vuvuzev = hooks::use_arc_context<services::VuVuzevService>();

    auto display = hooks::use_arc_context<services::DisplayService>();
    auto const page = use_spawner();

    auto& notice_channel = use_hook([] { return zo::runtime::channel<Notice>(); });
    auto& words_channel = use_hook([] { return zo::runtime::channel<std::string>(); });
    auto const start_waits = use_hook([] { return std::make_shared<bool>(false); });
    Actions const actions { state, toasts, vuvuzev, props.device, notice_channel.first, words_channel.first, start_waits };
    use_task([&] { return follow_notices(std::move(notice_channel.second), state.ar_space_state, toasts); });
    use_task([&] { return follow_words(std::move(words_channel.second), toasts); });
    // A start that waited runs once no remembered desktop is on its way any more, unless a renderer
    // runs by then.
    use_hook([&] {
        return state.layout.watch([actions, page] {
            if (!*actions.start_waits || displays::desktops_on_their_way(actions.state.layout.peek()) > 0)
                return;
            *actions.start_waits = false;
            if (!actions.vuvuzev.write()->sidecar().running())
                page.spawn(start_now(actions));
        });
    });
    use_hook([&] {
        // The virtual desktops remembered from before are made again first, so that the renderer
        // starts with them.
        size_t to_make = 0;
        state.change_layout([&](displays::Layout& layout) { to_make = displays::mark_desktops_to_make(layout, state.monitors.peek()); });
        if (to_make > 0)
            hub.root_tasks.spawn(make_remembered_desktops(hub, state, display, vuvuzev));
        actions.start();
        return true;
    });
    use_drop([vuvuzev] {
        zo::log::info(log_target, "Drop Called");
        vuvuzev.write()->sidecar().stop();
    });

    auto reload = use_callback<const Event&>(
        [page, state, vuvuzev, displays = hub.platform.displays](const Event&) { send_choices(page, state, vuvuzev, state.load_monitors(*displays)); });
    auto retry = use_callback<const Event&>([actions](const Event&) { actions.start(); });
    auto choose_again = use_callback<const Event&>([actions](const Event&) { actions.select_desktop(std::nullopt); });
    auto chosen = use_callback<RenderingWindow>([actions](RenderingWindow monitor) { actions.select_desktop(std::move(monitor)); });
    auto refresh_monitors
        = use_callback<>([page, state, vuvuzev, displays = hub.platform.displays] { send_choices(page, state, vuvuzev, state.load_monitors(*displays)); });
    auto arrange = use_callback<const Event&>([opener = hub.platform.opener, toasts](const Event&) {
        // Without a display-settings program the click would otherwise do nothing at all.
        if (auto const opened = opener->open_display_settings(); !opened) {
            zo::log::error(log_target, "Cannot open the display settings: {}", opened.error().message);
            toasts.popup(hooks::error_toast("Cannot open the display settings", opened.error().message));
        }
    });
    auto open_form = use_callback<const Event&>([state](const Event&) { state.show_add_desktop.set(true); });
    auto reset_layout = use_callback<const Event&>([page, state, vuvuzev, dialogs = hub.platform.dialogs](const Event&) {
        platform::MessageDialog dialog {
            .title = "Reset layout",
            .text = "Forget the choices of every desktop card and the virtual desktops to make again at the next start? The cards go back "
                    "to their defaults; the virtual desktops there now stay until you remove them or the hub ends.",
            .level = platform::DialogLevel::Warning,
            .buttons = { "Cancel", std::string(reset_answer) },
        };
        auto shown = dialogs->show(std::move(dialog), [page, state, vuvuzev](platform::DialogAnswer answer) {
            if (answer == std::optional<std::string>(reset_answer))
                send_choices(page, state, vuvuzev, state.reset_layout());
        });
        if (!shown)
            zo::log::error(log_target, "Failed to show the reset dialog: {}", shown.error().message);
    });
    auto enter = use_callback<const Event&>([vuvuzev](const Event&) { vuvuzev.write()->send_event_spawn(common_zox::ServerMessage::MoveMouseToVuVuzev()); });

    auto const selected = state.selected_monitor();
    auto const link = state.ar_space_state();

    std::vector<Element> status_lines {
        h("p", { cls("text-green-200") }, { text(props.device.name + " Connected") }),
        component(DesktopsOnTheirWay, {}),
    };
    if (selected) {
        status_lines.push_back(h("div", { cls("flex items-center gap-3") },
            {
                h("p", { cls("text-green-200") }, { text("Extended Desktop: " + selected->friendly_name) }),
                component(Button,
                    {
                        .children = icon("pen", "h-8 w-8 text-green-200"),
                        .onclick = choose_again,
                        .label = "Choose another desktop",
                    }),
            }));
    }
    auto status_box = h("div", { cls("flex items-center gap-3 p-3 bg-green-500/20 rounded-lg border border-green-400") },
        {
            h("div", { cls("h-3 w-3 rounded-full bg-green-400 animate-pulse") }),
            h("div", { cls("flex flex-col") }, std::move(status_lines)),
        });

    Element main;
    if (!selected) {
        main = component(MonitorChoice, { .on_select_monitor = chosen, .on_refresh = refresh_monitors });
    } else if (!link) {
        main = link_box("Connecting...", true, "Retry", retry);
    } else if (!*link) {
        main = link_box("Disconnected", false, "Connect", retry);
    } else {
        auto header = h("div", { cls("flex items-center justify-between mb-4") },
            {
                h("div", {},
                    { h("div", { cls("flex flex-row items-center gap-1") },
                        {
                            h("h3", { cls("text-xl text-violet-200 font-semibold") }, { text("Desktops") }),
                            component(Button, { .children = icon("refresh-ccw", "h-8 w-8 text-violet-300"), .onclick = reload, .label = "Refresh desktops" }),
                        }) }),
                h("div", { cls("flex items-center gap-2") },
                    {
                        // The settings open on their own; a failure to open them is not shown.
                        tool_button(icon("monitor", "h-8 w-8 text-violet-300"), "Arrange", arrange),
                        tool_button(icon("plus", "h-8 w-8 text-violet-300"), "Add Desktop", open_form),
                        tool_button(icon("monitor-up", "h-8 w-8 text-violet-300"), "Enter VuVuzev", enter),
                    }),
            });

        auto desktops = component(DesktopList, { .open_form = open_form, .reset_layout = reset_layout });
        main = h("div", {}, { header, desktops });
    }

    return h("div", { cls("space-y-6") }, { status_box, main });
}

}
