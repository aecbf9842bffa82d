#pragma once

// The renderer's systems in a Wayland session, chosen once at start by what the session offers:
// the window system is Wayland's; the capture and the pointer are the desktop's own, since Wayland
// lets no client read the screen or move the pointer: Mutter's ScreenCast and RemoteDesktop on
// GNOME, KWin's screencast and fake-input globals on KDE Plasma. Elsewhere, and on KDE Plasma when
// KWin grants the renderer nothing, the screen-cast portal (portal/portal.hpp).

#include <app/dma_buf.hpp>
#include <app/systems.hpp>

#include <functional>
#include <memory>
#include <string>

namespace zo::renderer::wayland {

enum class Capture {
    // The simulated machine: its desktops show test pictures.
    None,
    Desktops,
};

struct Session {
    std::unique_ptr<WindowSystem> windows;
    std::string capture_name;
    // Why these systems: "the session being GNOME's (Mutter offers ScreenCast and RemoteDesktop)".
    std::string reason;
    // Frames of shared memory go to the exchange, DMA-BUFs to the import.
    std::function<zo::Result<std::unique_ptr<CaptureSource>>(FrameExchange&, DmaBufFrames&)> open_capture;
    // After open_capture.
    std::function<zo::Result<std::unique_ptr<PointerMover>>()> open_pointer_mover;
};

// Fails, saying why in one line, when there is no compositor.
// `finish` ends the renderer with a status and a reason, from any thread.
zo::Result<Session> open_session(Capture, std::function<void(int, std::string)> finish);

}
