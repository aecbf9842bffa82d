#pragma once

// Virtual displays in a KDE Plasma Wayland session: each one is an output KWin makes through its
// screencast global's stream_virtual_output, with the hub's own PipeWire consumer connected to the
// stream that carries its picture. KWin places it beside the others and announces it like any
// output; it lasts as long as the stream, and KWin ends the streams of a connection that closes, so
// a hub that is killed leaves no output behind. KWin names it after the desktop ("Virtual-Desk"); a
// desktop whose name another output has is given a number ("Desk 2"), since the hub tells outputs
// apart by name.
//
// KWin takes a logical size and a scale: a HiDPI display is asked for half its size in points at
// scale 2, so its picture has the pixels asked for (one fewer on an odd side). KWin sets the refresh
// rate itself; the consumer asks for no more frames than the display's rate.
//
// Threads: the worker thread, and once at exit the UI thread; one at a time.

#include <platform/kde/kwin_connection.hpp>

#include <virtual_display/backend.hpp>

#include <zo/result.hpp>

#include <chrono>
#include <memory>

namespace zelo_orbyx::platform::kde {

// What the add-desktop form shows where KWin does not let the hub make outputs.
inline constexpr std::string_view virtual_outputs_not_granted
    = "KWin lets only installed programs add virtual desktops. Install the hub's package and start it from the application "
      "menu: a hub run from its build folder cannot add desktops here.";
inline constexpr std::string_view virtual_outputs_too_old = "This version of KWin cannot make virtual desktops for other programs (Plasma 5.24 or later can).";

class KdeVirtualDisplays final : public virtual_display::VirtualDisplayBackend {
public:
    // `wait` bounds each step of making a display (the stream's node, the format, the output).
    explicit KdeVirtualDisplays(std::shared_ptr<KwinConnection> connection, std::chrono::milliseconds wait = std::chrono::seconds(10));
    // Removes the displays it made.
    ~KdeVirtualDisplays() override;

    // The new display's id, the one KdeDisplays lists it under. An error when the session cannot make
    // virtual displays at all (unavailable() says why); nothing, with the reason in the log, when KWin
    // or PipeWire refused this one.
    std::optional<zo::Error> unavailable() const override;
    zo::Result<std::optional<uint32_t>> create_display(virtual_display::VirtualDisplayConfig const&) override;
    void remove_display(uint32_t id) override;
    void remove_all() override;

    // As create_display, with every refusal an error carrying its reason ("kde: ...").
    [[nodiscard]] zo::Result<uint32_t> make(virtual_display::VirtualDisplayConfig const&);

    // What unavailable() answers from now on, as the platform found the session at start.
    void set_unavailable(zo::Error why);

    struct State;

private:
    std::unique_ptr<State> m_state;
    std::optional<zo::Error> m_unavailable;
};

}
