#pragma once

// The renderer in a GNOME (Mutter) session. Mutter lets no client read the screen or move the
// pointer, but it offers both on the session bus: ScreenCast records a monitor into a PipeWire
// stream, and a RemoteDesktop session joined to the ScreenCast one moves the pointer over that
// stream's monitor. Both run in one session of the renderer's own bus connection, which Mutter ends
// when the connection closes, so a renderer that is killed leaves nothing behind. GNOME Shell shows
// its screen-sharing indicator while the session runs; a user who stops it there ends the AR space.
//
// Threads: the capture source has a thread of its own for the bus calls; frames arrive on the
// PipeWire streams' threads; the pointer mover only sends (it never waits for Mutter).

#include <app/systems.hpp>

#include <linux_session/session_bus.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace zo::renderer::gnome {

using zo::linux_session::SessionBus;

// A monitor as Mutter's DisplayConfig lists it, with the id the hub gives it.
struct MutterMonitor {
    std::string connector;
    uint32_t id { 0 };
    Rect rect;
};

// The reply of DisplayConfig.GetCurrentState as the hub reads it: one monitor for each logical
// monitor, from its first physical monitor, ids made unique in that order. `instance` is the unique
// bus name of the Mutter that answered.
std::vector<MutterMonitor> mutter_monitors(GVariant* current_state, std::string const& instance);

// Asks Mutter's DisplayConfig, within a few seconds.
zo::Result<std::vector<MutterMonitor>> read_mutter_monitors(SessionBus&);

// Whether Mutter offers ScreenCast and RemoteDesktop on the bus.
bool offers_remote_desktop(SessionBus&);

// The capture source and pointer mover share one Mutter session. `finish` ends the renderer when
// the user stops the screen sharing in GNOME Shell.
struct MutterSystems {
    std::unique_ptr<CaptureSource> capture;
    std::unique_ptr<PointerMover> pointer;
};
MutterSystems open_mutter_systems(std::shared_ptr<SessionBus>, FrameExchange&, DmaBufFrames&, std::function<void(int, std::string)> finish);

}
