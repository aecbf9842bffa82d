#pragma once

// The GNOME back end: a Wayland session whose compositor is Mutter, known by its DisplayConfig on the
// session bus. Displays come from DisplayConfig, virtual displays from ScreenCast sessions with the
// hub's own PipeWire consumer; the hot key and the middle button are those of any Wayland session,
// and the rest is what every Linux back end shares.

#include <platform/platform.hpp>

#include <runtime/background.hpp>
#include <runtime/executor.hpp>

namespace zelo_orbyx::platform::gnome {

// Any thread. True when the session bus has org.gnome.Mutter.DisplayConfig: what tells a GNOME
// Wayland session from another compositor's.
bool mutter_on_session_bus();

// UI thread, once. Fails with "gnome: ..." when the session bus or DisplayConfig is missing. A
// session without Mutter's ScreenCast (Mutter started before PipeWire, or without it) still gets
// its displays, and its virtual displays' unavailable() says why it gets no virtual ones. `ui` must outlive
// the platform.
[[nodiscard]] zo::Result<Platform> create_gnome_platform(zo::runtime::Executor& ui, zo::runtime::BackgroundRuntime& background);

}
