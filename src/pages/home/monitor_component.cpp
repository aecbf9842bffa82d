#include "pages/home/monitor_component.hpp"

#include "components/button.hpp"
#include "components/card.hpp"
#include "components/label.hpp"
#include "components/select.hpp"
#include "components/switch.hpp"
#include "hooks/use_arc_context.hpp"
#include "pages/home/send_message.hpp"
#include "pages/hub_context.hpp"

#include <services/app_state.hpp>
#include <services/ar_space_service.hpp>
#include <services/display_service.hpp>

#include <runtime/task.hpp>
#include <ui/hooks.hpp>
#include <ui/icon.hpp>
#include <zo/log.hpp>

#include <algorithm>
#include <chrono>

namespace zelo_orbyx::pages::home {

using namespace zo::ui;
using namespace components;
using common_zox::Fps;
using common_zox::RenderingWindow;
using common_zox::Resolution;
using common_zox::ServerMessage;
using zo::runtime::Shared;
using zo::runtime::Task;

namespace {

constexpr std::string_view log_target = "zelo_orbyx::pages::home::monitor_component";

// The removed display leaves the system's list a moment after the request.
Task reload_after_removal(services::AppState state, std::shared_ptr<platform::Displays> displays)
{
    co_await zo::runtime::sleep_for(std::chrono::seconds(1));
    state.load_monitors(*displays);
}

struct Card {
    uint32_t id;
    services::AppState state;
    Shared<services::VuVuzevService> vuvuzev;
    Signal<std::string> resolution;
    Signal<std::string> fps;
    Signal<bool> enabled;

    void apply() const
    {
        auto const capture_resolution = common_zox::from_string<Resolution>(resolution.peek());
        auto const capture_fps = common_zox::from_string<Fps>(fps.peek());
        if (!capture_resolution || !capture_fps)
            return;
        auto const& monitors = state.monitors.peek();
        auto const found = std::find_if(monitors.begin(), monitors.end(), [&](RenderingWindow const& window) { return window.id == id; });
        if (found == monitors.end())
            return;
        auto const index = static_cast<size_t>(found - monitors.begin());
        RenderingWindow updated;
        state.monitors.update([&](std::vector<RenderingWindow>& list) {
            auto& record = list[index];
            record.properties.enabled = enabled.peek();
            record.properties.capture_fps = *capture_fps;
            record.properties.capture_resolution = *capture_resolution;
            zo::log::info(log_target, "Updated properties AppState");
            updated = record;
        });
        state.remember_choices(updated);
        vuvuzev.write()->send_event_spawn(choices_message(updated), services::IfUnsent::log(card_send_failure));
    }
};

}

std::vector<std::string> resolution_texts()
{
    std::vector<std::string> texts;
    for (auto resolution : common_zox::iter<Resolution>())
        texts.emplace_back(common_zox::to_string(resolution));
    return texts;
}

std::vector<std::string> fps_texts()
{
    std::vector<std::string> texts;
    for (auto fps : common_zox::iter<Fps>())
        texts.emplace_back(common_zox::to_string(fps));
    return texts;
}

Element MonitorComponent(const MonitorComponentProps& props)
{
    auto const hub = use_context<HubContext>();
    auto state = use_context<services::AppState>();
    auto vuvuzev = hooks::use_arc_context<services::VuVuzevService>();
    auto display = hooks::use_arc_context<services::DisplayService>();

    auto resolution = use_signal(std::string(common_zox::to_string(props.monitor.properties.capture_resolution)));
    auto fps = use_signal(std::string(common_zox::to_string(props.monitor.properties.capture_fps)));
    auto enabled = use_signal(props.monitor.properties.enabled);
    // A reset of the layout changes the record's choices from outside the card: the card takes them.
    auto& received = use_hook([&] { return props.monitor.properties; });
    if (received != props.monitor.properties) {
        received = props.monitor.properties;
        auto const resolution_text = std::string(common_zox::to_string(received.capture_resolution));
        auto const fps_text = std::string(common_zox::to_string(received.capture_fps));
        if (resolution.peek() != resolution_text)
            resolution.set(resolution_text);
        if (fps.peek() != fps_text)
            fps.set(fps_text);
        if (enabled.peek() != received.enabled)
            enabled.set(received.enabled);
    }
    auto const tasks = use_spawner();
    Card const card { props.monitor.id, state, vuvuzev, resolution, fps, enabled };

    // Stable handlers: each change renders the card again, and a click that names the previous
    // rendering's handler must still arrive.
    auto on_switch = use_callback<const Event&>([card](const Event&) {
        card.enabled.set(!card.enabled.peek());
        card.apply();
    });
    auto on_resolution = use_callback<std::string>([card](std::string chosen) {
        card.resolution.set(std::move(chosen));
        card.apply();
    });
    auto on_fps = use_callback<std::string>([card](std::string chosen) {
        card.fps.set(std::move(chosen));
        card.apply();
    });
    auto on_remove = use_callback<const Event&>([tasks, monitor = props.monitor, vuvuzev, display, state, displays = hub.platform.displays](const Event&) {
        zo::log::info(log_target, "Removing Monitor");
        display.write()->remove_virtual_display(monitor.id);
        state.forget_virtual_desktop(monitor.id);
        vuvuzev.write()->send_event_spawn(ServerMessage::Deactivate(monitor), services::IfUnsent::log(card_send_failure));
        tasks.spawn(reload_after_removal(state, displays));
    });

    Element remove_button;
    if (props.monitor.properties.is_virtual) {
        remove_button = component(Button,
            {
                .variant = ButtonVariant::Ghost,
                .size = ButtonSize::Sm,
                .class_ = "text-red-400 hover:text-red-300",
                .children = icon("minus", "h-4 w-4"),
                .onclick = on_remove,
                .label = "Remove " + props.monitor.friendly_name,
            });
    }

    auto header = component(CardHeader,
        {
            .class_ = "pb-2",
            .children = h("div", { cls("flex justify-between items-center") },
                {
                    component(CardTitle,
                        {
                            .class_ = "text-violet-200 text-lg flex items-center gap-2",
                            .children = fragment({
                                component(Switch,
                                    {
                                        .checked = enabled(),
                                        .onclick = on_switch,
                                        .class_ = "space-y-2",
                                        .label = "Show " + props.monitor.friendly_name + " in VuVuzev",
                                    }),
                                text(props.monitor.friendly_name),
                            }),
                        }),
                    remove_button,
                }),
        });

    auto column = [](std::string label, Element select) {
        return h("div", { cls("space-y-2") }, { component(Label, { .class_ = "text-violet-200", .children = text(std::move(label)) }), std::move(select) });
    };
    auto content = component(CardContent,
        {
            .class_ = "space-y-4",
            .children = h("div", { cls("grid grid-cols-2 gap-4") },
                {
                    column("Resolution",
                        component(Select,
                            {
                                .value = resolution(),
                                .onchange = on_resolution,
                                .options = resolution_texts(),
                                .label = "Resolution of " + props.monitor.friendly_name,
                            })),
                    column("Fps",
                        component(Select,
                            {
                                .value = fps(),
                                .onchange = on_fps,
                                .options = fps_texts(),
                                .label = "Fps of " + props.monitor.friendly_name,
                            })),
                }),
        });

    return keyed(std::to_string(props.monitor.id),
        component(components::Card, { .class_ = "border-violet-500 bg-violet-800/30", .children = fragment({ header, content }) }));
}

}
