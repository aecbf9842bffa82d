#pragma once

// The task that hands one message to the renderer for the monitor pages. The AR space service is
// locked only to take a copy of it; the write happens without the lock. A failure is logged as
// "Error sending message: " with its cause and not shown to the user.
//
// UI thread only.

#include <services/app_state.hpp>
#include <services/ar_space_service.hpp>

#include <common_zox/rendering_window.hpp>
#include <common_zox/server_message.hpp>
#include <runtime/shared.hpp>
#include <runtime/task.hpp>
#include <ui/hooks.hpp>

#include <vector>

namespace zelo_orbyx::pages::home {

zo::runtime::Task send_message(zo::runtime::Shared<services::VuVuzevService> vuvuzev, common_zox::ServerMessage message);

// What a card sends for its display's choices: Activate when it is shown, else Deactivate.
common_zox::ServerMessage choices_message(common_zox::RenderingWindow const&);

// Tells a connected renderer of displays whose choices came from elsewhere than its cards (the
// remembered layout, a reset), each as a card would; the glasses' own desktop is left out. A
// renderer not connected gets them in its launch record.
void send_choices(zo::ui::Spawner const& tasks, services::AppState const&, zo::runtime::Shared<services::VuVuzevService>,
    std::vector<common_zox::RenderingWindow> const& records);

}
