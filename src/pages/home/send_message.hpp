#pragma once

// What the monitor pages send to the renderer. A card's message that no renderer took is logged as
// "Error sending message: " with its cause and not shown to the user.
//
// UI thread only.

#include <services/app_state.hpp>
#include <services/ar_space_service.hpp>

#include <common_zox/rendering_window.hpp>
#include <common_zox/server_message.hpp>
#include <runtime/shared.hpp>
#include <ui/hooks.hpp>

#include <vector>

namespace zelo_orbyx::pages::home {

inline constexpr services::UnsentLog card_send_failure { "zelo_orbyx::pages::home::monitor_component", "Error sending message" };

// What a card sends for its display's choices: Activate when it is shown, else Deactivate.
common_zox::ServerMessage choices_message(common_zox::RenderingWindow const&);

// Tells a connected renderer of displays whose choices came from elsewhere than its cards (the
// remembered layout, a reset), each as a card would; the glasses' own desktop is left out. A
// renderer not connected gets them in its launch record. Nothing is sent once the scope of `asker`
// has ended: a dialog answered after its page went speaks for no one.
void send_choices(zo::ui::Spawner const& asker, services::AppState const&, zo::runtime::Shared<services::VuVuzevService>,
    std::vector<common_zox::RenderingWindow> const& records);

}
