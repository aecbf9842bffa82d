#pragma once

// The KDE back end's Wayland connection to KWin, of its own rather than GTK's: it works without a
// window, and KWin tells each client separately which of its restricted globals it may use. Three
// of KWin's globals matter: kde_output_device_v2, which describes every output with its EDID,
// kde_output_order_v1, whose first output is the primary one, and zkde_screencast_unstable_v1,
// whose stream_virtual_output makes an output whose picture goes to a PipeWire stream.
//
// KWin offers the screencast global only to programs installed with a desktop entry that lists it in
// X-KDE-Wayland-Interfaces, and compares that entry's Exec path with the client's executable.
//
// A compositor that goes (its connection ends: KWin crashed or was restarted) leaves the outputs as
// they last were; the connection tries the same socket again every second, and at once when asked
// (reconnect_soon), and once a compositor answers there it reads everything afresh and tells the
// watchers.
//
// Threads: every member may be called from any thread but the connection's own, on which all Wayland
// calls and every watcher run. Watchers hand their work over and never block.

#include <platform/platform.hpp>

#include <zo/result.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelo_orbyx::platform::kde {

inline constexpr std::string_view back_end_name = "kde";

// One output as its kde_output_device_v2 last described it, complete up to its last `done`.
struct KwinOutput {
    // The connector ("DP-1", "HDMI-A-1", "Virtual-0"), as wl_output and kde_output_order_v1 name it.
    std::string name;
    // The top left corner in the compositor's global space, in logical pixels.
    int32_t x { 0 };
    int32_t y { 0 };
    // The current mode, in hardware pixels, and its refresh rate in mHz.
    int32_t mode_width { 0 };
    int32_t mode_height { 0 };
    int32_t refresh_mhz { 0 };
    double scale { 1 };
    // wl_output's transform: 0 normal, 1 to 3 rotated by 90° steps, 4 to 7 flipped.
    int32_t transform { 0 };
    bool enabled { true };
    // The raw EDID; empty when the output has none (KWin's virtual outputs).
    std::vector<uint8_t> edid;

    friend bool operator==(KwinOutput const&, KwinOutput const&) = default;
};

struct KwinOutputs {
    // In the order KWin announced them.
    std::vector<KwinOutput> outputs;
    // kde_output_order_v1's list of names, the primary first; empty when KWin does not offer it.
    std::vector<std::string> order;

    friend bool operator==(KwinOutputs const&, KwinOutputs const&) = default;
};

// A virtual output's stream as KWin reported it.
struct VirtualOutputStream {
    // The connection's handle, for close_stream.
    uint64_t handle { 0 };
    uint32_t pipewire_node { 0 };
};

// How long a compositor may take to accept the connection and answer it, at start and each time the
// connection is made again.
inline constexpr std::chrono::milliseconds compositor_answer_limit = std::chrono::seconds(5);

class KwinConnection {
public:
    // Connects to the compositor of WAYLAND_DISPLAY, or `display` when given, and reads what it
    // offers and every output before it returns. Fails with "kde: ..." when there is no compositor
    // to connect to, and when the one there does not answer within `answer_within` (a stopped one, or
    // a socket that accepts and never answers).
    [[nodiscard]] static zo::Result<std::shared_ptr<KwinConnection>> connect(
        std::string const& display = {}, std::chrono::milliseconds answer_within = compositor_answer_limit);
    // Closes the streams it opened (KWin removes their outputs) and disconnects.
    ~KwinConnection();
    KwinConnection(KwinConnection const&) = delete;
    KwinConnection& operator=(KwinConnection const&) = delete;

    // Whether KWin offers kde_output_device_v2: what tells KWin from another compositor.
    bool offers_output_devices() const;
    // The version of zkde_screencast_unstable_v1 KWin offers this program; 0 when it offers none.
    uint32_t screencast_version() const;

    // The outputs as the compositor last described them; while it is away, as they were when it went.
    KwinOutputs outputs() const;
    // Why the compositor is not connected now (KWin went away or refused a request), or nothing
    // while it is.
    std::optional<std::string> lost() const;
    // While the compositor is away, has the connection's thread try it again now rather than at the
    // next second: KWin's name came back on the bus, or the user asked for the list again.
    void reconnect_soon();

    // `on_change` runs on the connection's thread after every complete change of the outputs or their
    // order, once when the connection is lost and once when it is made again, until the registration
    // goes.
    [[nodiscard]] Registration watch(std::function<void()> on_change);

    // Asks KWin for a virtual output of that name and logical size at `scale` and waits, up to
    // `wait`, for the PipeWire node its picture goes to. Fails with KWin's reason ("kde: ...") when
    // it refuses, and with "kde: ..." when the screencast global is not offered.
    [[nodiscard]] zo::Result<VirtualOutputStream> stream_virtual_output(
        std::string const& name, int32_t width, int32_t height, double scale, std::chrono::milliseconds wait);
    // Ends a stream; KWin removes its output. Nothing to do for one already ended.
    void close_stream(uint64_t handle);
    // Whether KWin still runs the stream.
    bool stream_open(uint64_t handle) const;

    struct State;

private:
    explicit KwinConnection(std::shared_ptr<State>);
    std::shared_ptr<State> m_state;
};

// The outputs as the display facility lists them: the enabled ones, in KWin's order, each at its
// logical place and size, with its id from its connector's X11 name and its EDID, as the X11 back
// end gives it, and the first output of kde_output_order_v1 as the main one (the first listed when
// KWin gives no order).
std::vector<DisplayFacts> display_facts(KwinOutputs const&);

}
