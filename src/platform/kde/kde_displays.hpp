#pragma once

// The display facility of a KDE Plasma Wayland session, from KWin's output devices rather than from
// GDK, so that it works without a window and knows each monitor's EDID. KWin announces every change
// on the connection, which reaches the watchers on the UI executor; nothing is polled. While KWin is
// away (killed, restarting) the list is the one it last gave: a compositor that does not answer is
// no reason to forget the monitors. The watchers hear when it is back, and the list is KWin's again.
//
// Threads: UI thread only, as Displays says.

#include <platform/kde/kwin_connection.hpp>
#include <platform/platform.hpp>

#include <runtime/executor.hpp>

#include <memory>

namespace zelo_orbyx::platform::linux_common {
class DisplayWatchers;
}

namespace zo::linux_session {
class SessionBus;
}

namespace zelo_orbyx::platform::kde {

class KdeDisplays final : public Displays {
public:
    // Fails with "kde: ..." when the compositor offers no output devices. `ui` must outlive the
    // facility. With `bus`, KWin's name coming back on it has the connection made again at once.
    [[nodiscard]] static zo::Result<std::shared_ptr<KdeDisplays>> create(
        zo::runtime::Executor& ui, std::shared_ptr<KwinConnection> connection, std::shared_ptr<zo::linux_session::SessionBus> bus = nullptr);
    ~KdeDisplays() override;

    zo::Result<std::vector<DisplayFacts>> active_displays() override;
    zo::Result<Registration> watch_changes(std::function<void()> on_change) override;

private:
    explicit KdeDisplays(std::shared_ptr<KwinConnection> connection);

    std::shared_ptr<KwinConnection> m_connection;
    std::shared_ptr<linux_common::DisplayWatchers> m_watchers;
    Registration m_kwin_returns;
    // Declared last: it goes first, so no change posts for a facility being torn down.
    Registration m_changes;
};

}
