#pragma once

// What the pages reach of the running hub besides the services and AppState: the platform's
// facilities, the background runtime, and the root's task scope for work that must outlive the page
// that starts it. The root offers one to every page (zo::ui::use_context<HubContext>()).
//
// UI thread only; copies share everything.

#include <platform/platform.hpp>

#include <runtime/background.hpp>
#include <ui/hooks.hpp>

namespace zelo_orbyx::pages {

struct HubContext {
    platform::Platform platform;
    // Outlives every page.
    zo::runtime::BackgroundRuntime* background { nullptr };
    // Tasks spawned here belong to the root and run until they end.
    zo::ui::Spawner root_tasks;
};

}
