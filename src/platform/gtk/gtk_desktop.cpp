/*
 * Replaces a platform's tray, dialogs and opener with the GTK ones, depending on an environment
 * variable. The variable is checked before anything is assigned, so a refused value or "sim"
 * leaves the platform as it was. The tray also depends on whether the session looks like Wayland.
 */
#include <platform/gtk/gtk_desktop.hpp>
#include <platform/gtk/sni_tray.hpp>

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

namespace zelo_orbyx::platform::gtk {

zo::Result<void> use_desktop(Platform& platform, zo::runtime::Executor& ui, ParentWindow dialog_parent)
{
    // The name is a string_view, which need not end in a null, so it is copied for getenv. An
    // unset variable counts as empty and selects GTK.
    char const* value = std::getenv(std::string(desktop_variable).c_str());
    std::string_view const choice = value ? value : "";
    if (choice == "sim")
        return {};
    if (!choice.empty() && choice != "gtk")
        return zo::make_error(fmt::format("{} must be \"gtk\" or \"sim\", not \"{}\"", desktop_variable, choice));
    // The session's, not only GDK's: with GDK_BACKEND=x11 the window runs on Xwayland, whose
    // GtkStatusIcon no Wayland panel embeds either.
    GdkDisplay* const display = gdk_display_get_default();
    char const* session_type = std::getenv("XDG_SESSION_TYPE");
    bool const wayland = std::getenv("WAYLAND_DISPLAY") || (session_type && std::string_view(session_type) == "wayland")
        || (display && std::string_view(G_OBJECT_TYPE_NAME(display)) == "GdkWaylandDisplay");
    platform.tray = make_session_tray(ui, without_watcher_for(wayland, platform.name));
    platform.dialogs = make_dialogs(ui, std::move(dialog_parent));
    platform.opener = make_opener();
    return {};
}

std::string gtk_version()
{
    return fmt::format("{}.{}.{}", gtk_get_major_version(), gtk_get_minor_version(), gtk_get_micro_version());
}

}
