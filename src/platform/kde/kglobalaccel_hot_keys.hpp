#pragma once

// Global hot keys in a KDE Plasma session, through KDE's global shortcut service (org.kde.kglobalaccel,
// which KWin serves): the hub registers one action of its own component, asks for the combination as
// the action's default, and hears the service's presses and releases of it. The user sees the
// component and the action by name in System Settings → Shortcuts and can bind another combination
// there; the service then keeps the user's choice, which the hub takes as it is.
//
// A registration marks the action present and its key grabbed; when it goes, the action is marked
// inactive, so that the combination reaches the focused window again, and stays listed for the user.
// The service keeps the keys an action was given, so an action it gave no key because another
// program held the combination would keep none for good: the hub takes its action back out instead,
// asks again every `recheck` while the other program holds it, and takes it once it is free.
//
// The service is KWin's: a stopped KWin answers nothing for the call's whole time-out. So the calls
// are made on a thread of the facility's own: a registration is accepted at once and takes effect
// when the service answers, and every refusal and failure is logged, since nobody waits for it. When
// the service leaves the bus and comes back (KWin restarted), the registrations are made again.
//
// Threads: UI thread only, as HotKeys says. The service's signals arrive on the bus thread, which
// only posts.

#include <linux_session/session_bus.hpp>
#include <platform/platform.hpp>

#include <runtime/executor.hpp>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zelo_orbyx::platform::kde {

inline constexpr char const* kglobalaccel_name = "org.kde.kglobalaccel";
// The hub's component and action as the service, and System Settings, know them.
inline constexpr char const* shortcut_component = "zelo_orbyx";
inline constexpr char const* shortcut_component_name = "ZeloOrbyx";

// Qt's key code of the combination, as the service stores it: Qt's modifier bits over the key.
int qt_key_code(HotKey);

// The action of one combination: "enter-ar-space" for Control+E, the one the hub uses, and
// "hot-key-Control+Shift+F" for any other.
std::string shortcut_action(HotKey);

class KGlobalAccelHotKeys final : public HotKeys {
public:
    // `ui` must outlive the facility; registrations that outlive it do nothing more.
    KGlobalAccelHotKeys(zo::runtime::Executor& ui, std::shared_ptr<zo::linux_session::SessionBus> bus,
        std::chrono::milliseconds recheck = std::chrono::seconds(5));
    // Ends the calls on their way (a drop's marking inactive included) and stops the thread.
    ~KGlobalAccelHotKeys() override;

    // Unavailable once the session bus was found without the global shortcut service.
    std::optional<zo::Error> unavailable() const override;

    struct State;

protected:
    zo::Result<Registration> do_register_hot_key(HotKey, std::function<void(HotKeyState)>) override;

private:
    std::shared_ptr<State> m_state;
    // The combinations registered now, which a second registration may not take.
    std::shared_ptr<std::set<int>> m_registered;
};

}
