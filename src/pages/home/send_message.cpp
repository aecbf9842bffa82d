#include "pages/home/send_message.hpp"

#include <zo/log.hpp>

namespace zelo_orbyx::pages::home {

namespace {
constexpr std::string_view log_target = "zelo_orbyx::pages::home::monitor_component";
}

zo::runtime::Task send_message(zo::runtime::Shared<services::VuVuzevService> vuvuzev, common_zox::ServerMessage message)
{
    services::VuVuzevService service = *vuvuzev.write();
    auto const sent = co_await service.send_event_async(message);
    if (!sent)
        zo::log::error(log_target, "Error sending message: {}", sent.error().message);
}

common_zox::ServerMessage choices_message(common_zox::RenderingWindow const& record)
{
    return record.properties.enabled ? common_zox::ServerMessage::Activate(record) : common_zox::ServerMessage::Deactivate(record);
}

void send_choices(zo::ui::Spawner const& tasks, services::AppState const& state, zo::runtime::Shared<services::VuVuzevService> vuvuzev,
    std::vector<common_zox::RenderingWindow> const& records)
{
    if (state.ar_space_state.peek() != std::optional(true))
        return;
    auto const selected = state.selected_monitor.peek();
    for (auto const& record : records) {
        if (selected && selected->id == record.id)
            continue;
        tasks.spawn(send_message(vuvuzev, choices_message(record)));
    }
}

}
