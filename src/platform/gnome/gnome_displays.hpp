#pragma once

// The display facility of a GNOME Wayland session, from Mutter's DisplayConfig rather than from GDK,
// so that it works without a window: one display for each logical monitor (see mutter_state.hpp).
// Mutter's MonitorsChanged signal reaches the watchers on the UI executor; nothing is polled.
//
// Threads: the facility is UI thread only, as Displays says; reading the state is any thread. The
// signal arrives on the bus thread, which only posts.

#include <platform/gnome/mutter_bus.hpp>
#include <platform/gnome/mutter_state.hpp>
#include <platform/platform.hpp>

#include <runtime/executor.hpp>

#include <memory>

namespace zelo_orbyx::platform::linux_common {
class DisplayWatchers;
}

namespace zelo_orbyx::platform::gnome {

// Any thread. Mutter's monitors now; "gnome: ..." when DisplayConfig does not answer.
[[nodiscard]] zo::Result<MutterState> read_current_state(SessionBus&);

class GnomeDisplays final : public Displays {
public:
    // Fails with "gnome: ..." when the bus has no DisplayConfig. `ui` must outlive the facility.
    [[nodiscard]] static zo::Result<std::shared_ptr<GnomeDisplays>> create(zo::runtime::Executor& ui, std::shared_ptr<SessionBus> bus);
    ~GnomeDisplays() override;

    zo::Result<std::vector<DisplayFacts>> active_displays() override;
    zo::Result<DisplayFacts> display(uint32_t id) override;
    zo::Result<std::vector<uint32_t>> displays_with_point(double x, double y) override;
    zo::Result<Registration> watch_changes(std::function<void()> on_change) override;

private:
    explicit GnomeDisplays(std::shared_ptr<SessionBus> bus);

    std::shared_ptr<SessionBus> m_bus;
    std::shared_ptr<linux_common::DisplayWatchers> m_watchers;
    // Declared last: it goes first, so no signal posts for a facility being torn down.
    Registration m_monitors_changed;
};

}
