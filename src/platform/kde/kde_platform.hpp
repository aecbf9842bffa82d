#pragma once

// The KDE back end: a Wayland session whose compositor is KWin, known by its kde_output_device_v2
// global. Displays come from KWin's output devices, virtual displays from KWin's screencast global
// with the hub's own PipeWire consumer, and the hot key from KDE's global shortcut service; the middle
// button is that of any Wayland session, and the rest is what every Linux back end shares.

#include <platform/platform.hpp>

#include <runtime/background.hpp>
#include <runtime/executor.hpp>

namespace zelo_orbyx::platform::kde {

// UI thread, once. Fails with "kde: ..." when there is no Wayland compositor or it is not KWin. A
// session where KWin does not let the hub make outputs (a hub that is not installed, an older KWin,
// PipeWire not running) still gets its displays and its hot key, and its virtual displays'
// unavailable() says why it gets no virtual ones. `ui` must outlive the platform.
[[nodiscard]] zo::Result<Platform> create_kde_platform(zo::runtime::Executor& ui, zo::runtime::BackgroundRuntime& background);

}
