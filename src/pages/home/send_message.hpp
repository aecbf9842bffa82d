#pragma once

// The task that hands one message to the renderer for the monitor pages. The AR space service is
// locked only to take a copy of it; the write happens without the lock. A failure is logged as
// "Error sending message: " with its cause and not shown to the user.
//
// UI thread only.

#include <services/ar_space_service.hpp>

#include <common_zox/server_message.hpp>
#include <runtime/shared.hpp>
#include <runtime/task.hpp>

namespace zelo_orbyx::pages::home {

zo::runtime::Task send_message(zo::runtime::Shared<services::VuVuzevService> vuvuzev, common_zox::ServerMessage message);

}
