#pragma once

// The display facility of a Wayland session, through GDK: Wayland tells clients little about
// outputs (no EDID, no arrangement of its own), and GDK is what a client can ask. Needs GTK
// running. UI thread only.

#include <platform/platform.hpp>

#include <memory>

namespace zelo_orbyx::platform::wayland {

[[nodiscard]] zo::Result<std::shared_ptr<Displays>> make_gdk_displays();

}
