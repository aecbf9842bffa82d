#pragma once

// Global hot keys in a KDE Plasma session, through KDE's global shortcut service (org.kde.kglobalaccel,
// which KWin serves): the hub registers one action of its own component, asks for the combination as
// the action's default, and hears the service's presses and releases of it. The user sees the
// component and the action by name in System Settings → Shortcuts and can bind another combination
// there; the service then keeps the user's choice, which the hub takes as it is.
//
// A registration marks the action present and its key grabbed; when it goes, the action is marked
// inactive, so that the combination reaches the focused window again, and stays listed for the user.
//
// Threads: UI thread only, as HotKeys says. The service's signals arrive on the bus thread, which
// only posts.

#include <platform/linux/session_bus.hpp>
#include <platform/platform.hpp>

#include <runtime/executor.hpp>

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
    // `ui` must outlive the facility.
    KGlobalAccelHotKeys(zo::runtime::Executor& ui, std::shared_ptr<linux_common::SessionBus> bus);
    ~KGlobalAccelHotKeys() override;

    // Unavailable when the session bus has no global shortcut service.
    std::optional<zo::Error> unavailable() const override;

protected:
    zo::Result<Registration> do_register_hot_key(HotKey, std::function<void(HotKeyState)>) override;

private:
    zo::runtime::Executor& m_ui;
    std::shared_ptr<linux_common::SessionBus> m_bus;
    // The combinations registered now, which a second registration may not take.
    std::shared_ptr<std::set<int>> m_registered;
};

}
