#pragma once

// What KWin does for the KDE back end's virtual outputs, for the tests that need them made: KWin 5.27
// makes virtual outputs on its DRM back end only, and a test machine without a GPU runs KWin on its
// virtual back end, which refuses them (kwin_session.hpp).
//
// An in-process Wayland server on a socket of its own in XDG_RUNTIME_DIR, offering the three globals
// KwinConnection uses as KWin offers them: kde_output_device_v2 (one global per output, described on
// bind and ended with `done`), kde_output_order_v1 (the names, then `done`, again on every change) and
// zkde_screencast_unstable_v1 version 3. Its stream_virtual_output does what KWin's does: it makes a
// PipeWire video stream that produces the output's picture, in pixels (the logical size times the
// scale), sends `created` with the stream's node once PipeWire has given it one, and adds an output
// named "Virtual-<name>" to the right of the others. The output goes when its stream does: when the
// client closes it or disconnects.
//
// Unlike KWin it grants the screencast global to every client, draws no picture and moves no output
// once it is placed.
//
// Threads: every member may be called from any thread. The server runs on a thread of its own, the
// PipeWire streams on a pw_thread_loop of their own.

#include <zo/result.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zelo_orbyx::platform::kde::testing {

// An output as the stand-in itself holds it, not as any client saw it.
struct StandInOutput {
    std::string name;
    int32_t x { 0 };
    int32_t y { 0 };
    // The mode, in pixels.
    int32_t width { 0 };
    int32_t height { 0 };
    int32_t refresh_mhz { 0 };
    double scale { 1 };
    // The PipeWire node of a virtual output's stream; 0 for the outputs it started with.
    uint32_t pipewire_node { 0 };
    // The size a consumer agreed to on that stream; 0 x 0 until one did.
    uint32_t agreed_width { 0 };
    uint32_t agreed_height { 0 };

    friend bool operator==(StandInOutput const&, StandInOutput const&) = default;
};

class KwinStandIn {
public:
    // The largest side, in pixels, of an output it makes; larger ones it refuses, as KWin refuses an
    // output it cannot make, with `failed`.
    static constexpr int32_t max_side = 16384;

    // Serves on `socket` in XDG_RUNTIME_DIR, with two 1920 x 1080 outputs, "Virtual-0" and
    // "Virtual-1", as KWin's virtual back end starts. Fails when the socket cannot be made or PipeWire
    // cannot be reached.
    [[nodiscard]] static zo::Result<std::unique_ptr<KwinStandIn>> start(std::string const& socket);
    // Disconnects every client, which ends their streams, and stops.
    ~KwinStandIn();
    KwinStandIn(KwinStandIn const&) = delete;
    KwinStandIn& operator=(KwinStandIn const&) = delete;

    // In the order they were made, which is also kde_output_order_v1's order.
    std::vector<StandInOutput> outputs() const;

    struct State;

private:
    explicit KwinStandIn(std::unique_ptr<State>);
    std::unique_ptr<State> m_state;
};

}
