#include "pages/home/home.hpp"

#include "components/app_container.hpp"
#include "components/button.hpp"
#include "hooks/toasts.hpp"
#include "hooks/use_arc_context.hpp"
#include "pages/home/glasses_connected.hpp"
#include "pages/home/glasses_not_connected.hpp"
#include "pages/home/send_message.hpp"
#include "pages/hub_context.hpp"

#include <services/app_state.hpp>
#include <services/ar_space_service.hpp>
#include <services/glasses_service.hpp>
#include <services/shortcut_service.hpp>

#include <runtime/channel.hpp>
#include <runtime/task.hpp>
#include <ui/hooks.hpp>
#include <ui/toast.hpp>
#include <zo/log.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace zelo_orbyx::pages::home {

using namespace zo::ui;
using common_zox::ClientMessage;
using components::Button;
using components::ButtonSize;
using components::ButtonVariant;
using models::ArDevice;
using services::DeviceList;
using services::UnrecognisedList;
using services::ShortcutMessage;
using zo::runtime::Receiver;
using zo::runtime::Sender;
using zo::runtime::Shared;
using zo::runtime::Task;

namespace {

constexpr std::string_view log_target = "zelo_orbyx::pages::home::home";

std::string debug_list(DeviceList const& devices)
{
    std::string out = "[";
    for (size_t i = 0; i < devices.size(); ++i) {
        if (i)
            out += ", ";
        out += models::debug_string(devices[i]);
    }
    return out + "]";
}

Task follow_devices(Receiver<DeviceList> lists, Signal<std::optional<ArDevice>> selected_device, Signal<DeviceList> devices, services::AppState state,
    std::shared_ptr<platform::Displays> displays, Spawner page, Shared<services::VuVuzevService> vuvuzev)
{
    // The receive is a statement of its own: GCC 12 miscompiles a co_await in a loop condition.
    for (;;) {
        auto list = co_await lists.recv();
        if (!list)
            break;
        zo::log::info(log_target, "Devices: {}", debug_list(*list));
        // Glasses that come or go change the set of displays.
        send_choices(page, state, vuvuzev, state.load_monitors(*displays));
        auto const selected = selected_device.peek();
        if (selected) {
            bool const still_listed = std::any_of(list->begin(), list->end(), [&](ArDevice const& device) { return device.id == selected->id; });
            if (!still_listed)
                selected_device.set(std::nullopt);
        } else if (list->size() == 1) {
            selected_device.set(list->front());
        }
        devices.set(std::move(*list));
    }
}

Task follow_unrecognised(Receiver<UnrecognisedList> lists, Signal<UnrecognisedList> unrecognised)
{
    for (;;) {
        auto list = co_await lists.recv();
        if (!list)
            break;
        unrecognised.set(std::move(*list));
    }
}

Task follow_link(Receiver<ClientMessage> messages, services::AppState state)
{
    for (;;) {
        auto message = co_await messages.recv();
        if (!message)
            break;
        zo::log::info(log_target, "ClientMessage Events: {}", *message);
        if (*message == ClientMessage::Connected) {
            zo::log::info(log_target, "Connected to VuVuzev");
            state.ar_space_state.set(true);
        } else if (*message == ClientMessage::Disconnected) {
            state.ar_space_state.set(false);
        }
    }
}

Task follow_shortcuts(Receiver<ShortcutMessage> requests, Shared<services::VuVuzevService> vuvuzev)
{
    for (;;) {
        auto request = co_await requests.recv();
        if (!request)
            break;
        zo::log::info(log_target, "Shortcut Called");
        vuvuzev.write()->send_event_spawn(common_zox::ServerMessage::MoveMouseToVuVuzev());
    }
    zo::log::error(log_target, "Shortcut Coroutine Ended");
}

// What the page makes when it mounts and keeps until it unmounts.
struct Mounted {
    Sender<DeviceList> device_lists;
    std::optional<Receiver<DeviceList>> device_receiver;
    std::optional<Receiver<UnrecognisedList>> unrecognised_receiver;
    std::optional<Receiver<ClientMessage>> client_receiver;
    std::optional<Receiver<ShortcutMessage>> shortcut_receiver;
    std::shared_ptr<platform::Registration> keyboard_shortcut;
    std::shared_ptr<platform::Registration> display_changes;
};

}

ArDevice virtual_device()
{
    return { .id = "virtual_id", .name = "Virtual Device", .model = ar_drivers::ArDeviceType::Virtual, .vendor_id = 0, .product_id = 0 };
}

Element Home(const NoProps&)
{
    auto const hub = use_context<HubContext>();
    auto state = use_context<services::AppState>();
    auto toasts = use_context<ToastManager>();
    auto glasses = hooks::use_arc_context<services::GlassesService>();
    auto vuvuzev = hooks::use_arc_context<services::VuVuzevService>();
    auto shortcuts = hooks::use_arc_context<services::ShortcutService>();

    auto selected_device = use_signal<std::optional<ArDevice>>(std::nullopt);
    auto devices = use_signal<DeviceList>({});
    auto unrecognised = use_signal<UnrecognisedList>({});
    auto const page = use_spawner();

    auto& mounted = use_hook([&] {
        auto [device_sender, device_receiver] = zo::runtime::channel<DeviceList>();
        auto [unrecognised_sender, unrecognised_receiver] = zo::runtime::channel<UnrecognisedList>();
        auto [client_sender, client_receiver] = zo::runtime::channel<ClientMessage>();
        auto [shortcut_sender, shortcut_receiver] = zo::runtime::channel<ShortcutMessage>();
        // First, so that the listing set_listener makes reaches it.
        glasses.write()->set_unrecognised_listener(std::move(unrecognised_sender));
        glasses.write()->set_listener(device_sender);
        vuvuzev.write()->set_listener(std::move(client_sender));
        shortcuts.write()->set_listener(shortcut_sender);
        zo::log::info(log_target, "App Initialized");
        // A failed registration leaves only the middle button to send the pointer.
        auto registration = services::register_keyboard_shortcut(*hub.platform.hot_keys, std::move(shortcut_sender));
        // A monitor plugged, unplugged, moved or switched to another mode refreshes the list, as
        // glasses that come or go do.
        auto display_changes = hub.platform.displays->watch_changes(
            [page, state, vuvuzev, displays = hub.platform.displays] { send_choices(page, state, vuvuzev, state.load_monitors(*displays)); });
        if (!display_changes)
            zo::log::error(log_target, "Failed to watch display changes: {}", display_changes.error().message);
        return Mounted {
            .device_lists = std::move(device_sender),
            .device_receiver = std::move(device_receiver),
            .unrecognised_receiver = std::move(unrecognised_receiver),
            .client_receiver = std::move(client_receiver),
            .shortcut_receiver = std::move(shortcut_receiver),
            .keyboard_shortcut = registration ? std::make_shared<platform::Registration>(std::move(*registration)) : nullptr,
            .display_changes = display_changes ? std::make_shared<platform::Registration>(std::move(*display_changes)) : nullptr,
        };
    });
    use_task([&] { return follow_devices(std::move(*mounted.device_receiver), selected_device, devices, state, hub.platform.displays, page, vuvuzev); });
    use_task([&] { return follow_unrecognised(std::move(*mounted.unrecognised_receiver), unrecognised); });
    use_task([&] { return follow_link(std::move(*mounted.client_receiver), state); });
    use_task([&] { return follow_shortcuts(std::move(*mounted.shortcut_receiver), vuvuzev); });
    use_drop([glasses, vuvuzev, keyboard_shortcut = mounted.keyboard_shortcut, display_changes = mounted.display_changes] {
        zo::log::info(log_target, "Drop Called");
        glasses.write()->remove_listener();
        vuvuzev.write()->remove_listener();
        if (keyboard_shortcut)
            keyboard_shortcut->reset();
        if (display_changes)
            display_changes->reset();
    });

    auto on_select_device = use_callback<std::optional<ArDevice>>([selected_device](std::optional<ArDevice> device) { selected_device.set(std::move(device)); });
    auto on_use_as_maker_glasses = use_callback<models::UnrecognisedDevice>(
        [glasses](models::UnrecognisedDevice device) { glasses.write()->use_as_maker_glasses(device); });
    auto on_refresh = use_callback<>([glasses, toasts, lists = mounted.device_lists] {
        auto const connected = glasses.write()->refresh();
        if (connected.empty())
            toasts.popup(hooks::error_toast("No Glasses Connected"));
        else
            lists.send(connected);
    });

    auto disconnect = use_callback<const Event&>([selected_device](const Event&) {
        zo::log::info(log_target, "Disconnect Glasses");
        selected_device.set(std::nullopt);
    });
    auto try_without_glasses = use_callback<const Event&>([lists = mounted.device_lists](const Event&) { lists.send(DeviceList { virtual_device() }); });

    auto const selected = selected_device();
    Element content;
    Element footer_button;
    if (selected) {
        content = keyed(selected->id, component(GlassesConnected, { .device = *selected }));
        footer_button = component(Button,
            {
                .variant = ButtonVariant::Outline,
                .size = ButtonSize::Sm,
                .class_ = "border-violet-500 text-violet-200 hover:bg-violet-700",
                .children = text("Disconnect"),
                .onclick = disconnect,
            });
    } else {
        content = component(GlassesNotConnected,
            {
                .devices = devices(),
                .on_select_device = on_select_device,
                .on_refresh = on_refresh,
                .unrecognised = unrecognised(),
                .on_use_as_maker_glasses = on_use_as_maker_glasses,
            });
        footer_button = component(Button,
            {
                .variant = ButtonVariant::Outline,
                .size = ButtonSize::Sm,
                .class_ = "border-violet-500 text-violet-200 hover:bg-violet-700",
                .children = text("Try Without Glasses"),
                .onclick = try_without_glasses,
            });
    }

    return component(components::AppContainer, { .children = content, .show_user_button = true, .footer_right = footer_button });
}

}
