#include "pages/home/send_message.hpp"

namespace zelo_orbyx::pages::home {

common_zox::ServerMessage choices_message(common_zox::RenderingWindow const& record)
{
    return record.properties.enabled ? common_zox::ServerMessage::Activate(record) : common_zox::ServerMessage::Deactivate(record);
}

void send_choices(zo::ui::Spawner const& asker, services::AppState const& state, zo::runtime::Shared<services::VuVuzevService> vuvuzev,
    std::vector<common_zox::RenderingWindow> const& records)
{
    if (!asker.alive() || state.ar_space_state.peek() != std::optional(true))
        return;
    auto const selected = state.selected_monitor.peek();
    for (auto const& record : records) {
        if (selected && selected->id == record.id)
            continue;
        vuvuzev.write()->send_event_spawn(choices_message(record), services::IfUnsent::log(card_send_failure));
    }
}

}
