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
// Each display is the monitor of its own stream: Mutter names none, so it is the one new monitor
// of the size the consumer agreed to once the consumer has a frame; when another program made one
// of the same size at the same moment, the hub takes neither and says so.
//
// A display that cannot be made this time (Mutter stalled, PipeWire gone, a refusal) is refused
// alone, with its reason in the log, and the next one is tried again; unavailable() answers from
// what the session offers now, asked again each time. When Mutter's ScreenCast leaves the bus or
// another Mutter takes it, the displays of the sessions before are forgotten.
//
// Mutter announces every monitor that comes or goes with MonitorsChanged, which GnomeDisplays
// passes on; this back end tells nobody itself.
//
// Threads: the worker thread makes and removes displays, one at a time; remove_all (once at exit,
// from the UI thread), unavailable() and frames() may come from any thread meanwhile.

#include <platform/gnome/gnome_displays.hpp>
#include <platform/gnome/mutter_bus.hpp>

#include <virtual_display/backend.hpp>

#include <zo/result.hpp>

#include <chrono>
#include <memory>

namespace zelo_orbyx::platform::gnome {

class GnomeVirtualDisplays final : public virtual_display::VirtualDisplayBackend {
public:
    // `wait` bounds each step of making a display (each call to Mutter, the stream's node, the
    // format, the monitor). The displays made get their names in `names`, for GnomeDisplays.
    explicit GnomeVirtualDisplays(std::shared_ptr<SessionBus> bus, std::chrono::milliseconds wait = std::chrono::seconds(10),
        std::shared_ptr<DesktopNames> names = nullptr);
    // Removes the displays it made.
    ~GnomeVirtualDisplays() override;

    // Why the session cannot make virtual displays now (no ScreenCast service, PipeWire not
    // running), logged once for each new reason.
    std::optional<zo::Error> unavailable() const override;
    // The new display's id, the one GnomeDisplays lists it under; nothing, with the reason in the
    // log, when this one was not made. Never an error: no refusal ends virtual displays for the run.
    zo::Result<std::optional<uint32_t>> create_display(virtual_display::VirtualDisplayConfig const&) override;
    void remove_display(uint32_t id) override;
    // Asks Mutter to stop every session without waiting for its answers.
    void remove_all() override;

    // As create_display, with every refusal an error carrying its reason ("gnome: ...").
    [[nodiscard]] zo::Result<uint32_t> make(virtual_display::VirtualDisplayConfig const&);

    // The PipeWire frames the consumer of display `id` received and gave back; 0 for an unknown id.
    uint64_t frames(uint32_t id) const;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

}
