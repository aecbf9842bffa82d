#pragma once

// The renderer on a compositor whose own capture it cannot use (wlroots-based ones and others, or
// KDE Plasma when KWin grants it nothing): xdg-desktop-portal's ScreenCast records the monitors the
// user picks in the portal's dialog (the cursor as metadata) into PipeWire, and its RemoteDesktop
// moves the pointer. The screen cast is asked to persist: the portal's restore token is kept in
// the settings folder, so that a later start gets the same monitors without the dialog. Debian 12's
// portal (1.16) lets no remote-desktop session persist, so the pointer's session is asked for only
// when the pointer first has to move, with a dialog of its own on each start.
//
// A portal that is missing or refuses leaves the panels out with one line saying why; nothing
// made up is shown in their place.
//
// Threads: the libportal calls run on a GLib main loop of the capture source's own thread; frames
// arrive on the PipeWire streams' threads; the pointer mover only hands its moves to that loop (it
// never waits for the portal).

#include <app/systems.hpp>
#include <portal/restore_token.hpp>

#include <memory>

namespace zo::renderer::portal {

struct PortalSystems {
    std::unique_ptr<CaptureSource> capture;
    std::unique_ptr<PointerMover> pointer;
};
PortalSystems open_portal_systems(FrameExchange&, DmaBufFrames&, RestoreTokenFile);

}
