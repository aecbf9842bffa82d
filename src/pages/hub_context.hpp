#pragma once

// What the pages reach of the running hub besides the services and AppState: the platform's
// facilities, the background runtime, the root's task scope for work that must outlive the page
// that starts it, the settings folder and start at login. The root offers one to every page (zo::ui::use_context<HubContext>()).
//
// UI thread only; copies share everything.

#include <autostart/start_at_login.hpp>
#include <diagnostics/diagnostics.hpp>
#include <platform/platform.hpp>

#include <runtime/background.hpp>
#include <ui/hooks.hpp>

#include <filesystem>
#include <memory>

namespace zelo_orbyx::pages {

struct HubContext {
    platform::Platform platform;
    // Outlives every page.
    zo::runtime::BackgroundRuntime* background { nullptr };
    // Tasks spawned here belong to the root and run until they end.
    zo::ui::Spawner root_tasks;
    // Where the settings files and update.json are.
    std::filesystem::path settings_directory {};
    // The information page's "Start at login"; none when the hub has no autostart folder. Its file
    // work goes on the background runtime.
    std::shared_ptr<const autostart::StartAtLogin> start_at_login {};
    // The window's libraries for the diagnostics archive, as start-up found them.
    std::vector<diagnostics::LibraryVersion> window_libraries {};
};

}
