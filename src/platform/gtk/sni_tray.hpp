#pragma once

// The two ways a panel hosts a tray icon. Current panels (GNOME's, KDE's, most others) show
// StatusNotifierItems, which an application serves on the session bus and announces to the
// session's StatusNotifierWatcher; many of them no longer embed anything else. Older panels embed a
// window over XEmbed, which is what GtkStatusIcon makes. make_tray (gtk_desktop.hpp) gives the tray
// that picks between them.
//
// All of it is UI thread only, after GTK has been initialised.

#include <platform/platform.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zelo_orbyx::platform::gtk {

enum class TrayHost : uint8_t {
    // No icon was asked for yet, or the session bus has not answered yet.
    Undecided,
    StatusNotifierItem,
    StatusIcon,
    // No watcher took the item, and the session has nowhere else to put an icon.
    None,
};

// What the tray does while no StatusNotifierWatcher takes its item. An X11 session's panels may
// still embed a GtkStatusIcon; a Wayland session embeds no XEmbed window, so there the hub shows no
// icon rather than one nobody sees, and says why.
struct WithoutWatcher {
    // Empty: a GtkStatusIcon. Otherwise no icon, and these words, for the user, are what the
    // tray's unavailable() answers until a watcher takes the item.
    std::string no_icon_because;
};

// What a GTK desktop on `wayland` does without a watcher, under the back end named `back_end`:
// GNOME's own shell shows StatusNotifierItems only through an extension, which the words name.
WithoutWatcher without_watcher_for(bool wayland, std::string_view back_end);

// Serves the icon as a StatusNotifierItem while the session bus has a StatusNotifierWatcher that
// takes it, and otherwise as WithoutWatcher says: a GtkStatusIcon, or none. The first create_icon asks the bus, without waiting
// for the answer: the icon appears once it came. A watcher that appears later, or restarts, is given
// the item (again). Which of the two shows the icon, and why, is logged each time that changes.
//
// The panel's clicks arrive as whole clicks: Activate as a left click, SecondaryActivate as a
// middle click and ContextMenu as a right click, all with ButtonState::Up, at the point the panel
// gives, taken as logical pixels of the desktop like GDK's own.
class SessionTray : public Tray {
public:
    virtual TrayHost host() const = 0;
};

// Both post their events onto `ui`, which must outlive them.
std::shared_ptr<SessionTray> make_session_tray(zo::runtime::Executor& ui, WithoutWatcher = {});
std::shared_ptr<Tray> make_status_icon_tray(zo::runtime::Executor& ui);

// A point of GDK's desktop space, in logical pixels, in the physical pixels a TrayEvent carries:
// scaled by the factor of the monitor that holds it.
std::pair<double, double> physical_point(double x, double y);

}
