#pragma once

// The renderer in a KDE Plasma (KWin) session. KWin records an output into a PipeWire stream through
// its screencast global (stream_output, the cursor as metadata) and moves the pointer through its
// fake-input global, but it offers both only to a program whose installed launcher entry lists them
// in X-KDE-Wayland-Interfaces and whose Exec leads to it: the package installs such an entry for the
// renderer. KWin ends the streams and the fake input when the connection closes, so a renderer that
// is killed leaves nothing behind.
//
// Threads: the capture source has a thread of its own with a Wayland connection of its own, which
// serves the streams and sends the pointer's moves; frames arrive on the PipeWire streams' threads;
// the pointer mover only hands its moves to that thread (it never waits for KWin).

#include <app/systems.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>

namespace zo::renderer::kde {

// The hub's ids of KWin's outputs by connector name (kde_output_device_v2's name and EDID), read on
// a connection of its own within the start-up limit.
zo::Result<std::map<std::string, uint32_t>> read_kwin_output_ids();

struct KwinSystems {
    std::unique_ptr<CaptureSource> capture;
    std::unique_ptr<PointerMover> pointer;
};
KwinSystems open_kwin_systems(FrameExchange&, DmaBufFrames&);

}
