#pragma once

// The facilities every GTK desktop session offers, whatever machine is behind it: the tray icon
// (a StatusNotifierItem on the session bus, or a GtkStatusIcon when the session has no
// StatusNotifierWatcher; see sni_tray.hpp), modal message dialogs, and the user's default handlers
// for addresses and the display settings. The hub uses them in its window on Linux, also over the
// simulated machine, so that a user sees a real icon and real dialogs; ZELO_ORBYX_DESKTOP=sim keeps
// the machine's own (tests that answer dialogs).
//
// All of it is UI thread only, after GTK has been initialised; gtk_version any thread, at any time.

#include <platform/platform.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

// As gtk.h declares it, so that this header needs no GTK include.
typedef struct _GtkWindow GtkWindow;

namespace zelo_orbyx::platform::gtk {

inline constexpr std::string_view desktop_variable = "ZELO_ORBYX_DESKTOP";

// Posts every event and answer onto `ui`, which must outlive what is made here. The tray is
// make_session_tray's (sni_tray.hpp).
// The window dialogs belong to, asked for each time one opens: none (yet), or one that is hidden or
// minimised, leaves the dialog on its own.
using ParentWindow = std::function<GtkWindow*()>;

std::shared_ptr<Tray> make_tray(zo::runtime::Executor& ui);
std::shared_ptr<Dialogs> make_dialogs(zo::runtime::Executor& ui, ParentWindow parent = {});
std::shared_ptr<Opener> make_opener();

// Puts the three into `platform` in place of the back end's own, unless ZELO_ORBYX_DESKTOP is
// "sim". Any other value than "gtk", "sim" or empty is refused.
[[nodiscard]] zo::Result<void> use_desktop(Platform& platform, zo::runtime::Executor& ui, ParentWindow dialog_parent = {});

// The GTK library the hub runs with (not the one it was built against): "3.24.38".
std::string gtk_version();

// The programs tried, in order, for the display settings: the first one on PATH is started.
struct SettingsProgram {
    std::string_view program;
    std::string_view argument;
};
inline constexpr SettingsProgram display_settings_programs[] = {
    { "gnome-control-center", "display" },
    { "systemsettings", "kcm_kscreen" },
    { "systemsettings5", "kcm_kscreen" },
    { "xfce4-display-settings", "" },
    { "lxqt-config-monitor", "" },
    { "arandr", "" },
};

}
