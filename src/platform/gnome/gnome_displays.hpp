#pragma once

// The display facility of a GNOME Wayland session, from Mutter's DisplayConfig rather than from GDK,
// so that it works without a window: one display for each logical monitor (see mutter_state.hpp).
//
// The facility keeps the last state Mutter gave and answers from it at once, so a stalled Mutter
// never stalls the window. The state is read again on the bus thread when Mutter says
// MonitorsChanged and when Mutter's DisplayConfig gets an owner (Mutter started again), and the
// watchers are told on the UI executor once the fresh state is in. A reading that fails keeps the
// last state, and the log says why once; when Mutter leaves the bus, the screen casts' virtual
// monitors (which end with their Mutter) leave the list at once.
//
// Threads: the facility is UI thread only, as Displays says; reading the state is any thread.

#include <platform/gnome/mutter_bus.hpp>
#include <platform/gnome/mutter_state.hpp>
#include <platform/platform.hpp>

#include <runtime/executor.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zelo_orbyx::platform::linux_common {
class DisplayWatchers;
}

namespace zelo_orbyx::platform::gnome {

// Any thread. Mutter's monitors now; "gnome: ..." when DisplayConfig does not answer within `timeout`.
[[nodiscard]] zo::Result<MutterState> read_current_state(SessionBus&, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The names the user gave the virtual desktops the hub made, by display id: Mutter calls every one
// of them "MetaVendor". Any thread.
class DesktopNames {
public:
    void set(uint32_t id, std::string name);
    void forget(uint32_t id);
    std::optional<std::string> find(uint32_t id) const;

private:
    mutable std::mutex m_mutex;
    std::map<uint32_t, std::string> m_names;
};

class GnomeDisplays final : public Displays {
public:
    // Fails with "gnome: ..." when the bus has no DisplayConfig or it gives no first state. `ui`
    // must outlive the facility. The virtual desktops in `names` are listed under their own names.
    [[nodiscard]] static zo::Result<std::shared_ptr<GnomeDisplays>> create(
        zo::runtime::Executor& ui, std::shared_ptr<SessionBus> bus, std::shared_ptr<DesktopNames> names = nullptr);
    ~GnomeDisplays() override;

    zo::Result<std::vector<DisplayFacts>> active_displays() override;
    zo::Result<Registration> watch_changes(std::function<void()> on_change) override;

    struct Cache;

private:
    GnomeDisplays(std::shared_ptr<SessionBus> bus, std::shared_ptr<DesktopNames> names);

    std::shared_ptr<SessionBus> m_bus;
    std::shared_ptr<DesktopNames> m_names;
    std::shared_ptr<linux_common::DisplayWatchers> m_watchers;
    std::shared_ptr<Cache> m_cache;
    // Declared last: they go first, so no signal reads or posts for a facility being torn down.
    Registration m_monitors_changed;
    Registration m_owner_watch;
};

}
