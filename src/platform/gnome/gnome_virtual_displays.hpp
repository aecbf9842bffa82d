#pragma once

// Virtual displays in a GNOME Wayland session: each one is a ScreenCast session of Mutter's that
// records a virtual monitor (RecordVirtual), with the hub's own PipeWire consumer connected to its
// stream. Mutter makes the monitor only once a consumer is connected, and makes it the size and rate
// the consumer agrees to, to the right of the others; it lasts as long as the session. Removing one
// stops its session. Mutter ends the sessions of a D-Bus connection that closes, so a hub that is
// killed leaves no monitor behind, and there is nothing to clean up at the next start.
//
// A HiDPI display is asked to take scale 2 through DisplayConfig's ApplyMonitorsConfig; when Mutter
// refuses (it offers scale 2 only for large enough modes) the display stays at scale 1 and the log
// says why.
//
// Mutter announces every monitor that comes or goes with MonitorsChanged, which GnomeDisplays
// passes on; this back end tells nobody itself.
//
// Threads: the worker thread, and once at exit the UI thread; one at a time.

#include <platform/gnome/mutter_bus.hpp>

#include <virtual_display/backend.hpp>

#include <zo/result.hpp>

#include <chrono>
#include <memory>

namespace zelo_orbyx::platform::gnome {

class GnomeVirtualDisplays final : public virtual_display::VirtualDisplayBackend {
public:
    // `wait` bounds each step of making a display (the stream's node, the format, the monitor).
    explicit GnomeVirtualDisplays(std::shared_ptr<SessionBus> bus, std::chrono::milliseconds wait = std::chrono::seconds(10));
    // Removes the displays it made.
    ~GnomeVirtualDisplays() override;

    // The new display's id, the one GnomeDisplays lists it under. An error when the session cannot
    // make virtual displays at all (no ScreenCast service, PipeWire not running, Mutter cannot start
    // a session); nothing, with the reason in the log, when Mutter or PipeWire refused this one.
    std::optional<zo::Error> unavailable() const override;
    zo::Result<std::optional<uint32_t>> create_display(virtual_display::VirtualDisplayConfig const&) override;
    void remove_display(uint32_t id) override;
    void remove_all() override;

    // As create_display, with every refusal an error carrying its reason ("gnome: ...").
    [[nodiscard]] zo::Result<uint32_t> make(virtual_display::VirtualDisplayConfig const&);

    // What unavailable() answers from now on: why the session cannot make virtual displays, as the
    // platform found it at start (no ScreenCast service, PipeWire not running).
    void set_unavailable(zo::Error why);

    // The PipeWire frames the consumer of display `id` received and gave back; 0 for an unknown id.
    uint64_t frames(uint32_t id) const;

    struct State;

private:
    std::unique_ptr<State> m_state;
    std::optional<zo::Error> m_unavailable;
};

}
