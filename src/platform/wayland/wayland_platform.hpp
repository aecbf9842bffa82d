#pragma once

// The back end for a Wayland compositor the hub has no back end of its own for. Wayland tells a
// client little: the monitors as GDK reports them, no virtual displays, and no global hot keys, since
// the compositor keeps input to itself; the middle button comes from the kernel's input devices
// instead. What is missing answers unavailable() with the reason for the user.

#include <platform/platform.hpp>

#include <runtime/executor.hpp>

#include <memory>
#include <string_view>

namespace zelo_orbyx::platform::wayland {

inline constexpr std::string_view back_end_name = "wayland";

// What the pages show for the missing facilities.
inline constexpr std::string_view no_virtual_displays = "Virtual desktops are not available in a Wayland session yet";
inline constexpr std::string_view no_hot_key
    = "This Wayland session gives programs no global shortcut, so Control+E is not available here. The \"Enter VuVuzev\" button "
      "of the glasses page and the middle click (with your account in the input group) still send the pointer into the AR "
      "space; to use Control+E, log in to an X11 session.";
// GNOME runs Control+E for the hub once the user adds it to GNOME's own shortcuts on the information
// page.
inline constexpr std::string_view no_hot_key_but_gnome_shortcut
    = "This Wayland session gives programs no global shortcut, but GNOME can run Control+E for the hub as one of its own "
      "keyboard shortcuts (below). The \"Enter VuVuzev\" button of the glasses page and the middle click (with your account "
      "in the input group) work as well.";

// UI thread, once, after GTK opened its display. `ui` must outlive the platform.
[[nodiscard]] zo::Result<Platform> create_wayland_platform(zo::runtime::Executor& ui);

// The hot key, the middle button and their permission as any Wayland session offers them, for the
// back ends of particular compositors too: the middle button from the kernel's input devices, the
// input group as the permission to read them, GNOME's own keyboard shortcut where the desktop is
// GNOME, and `hot_keys`, the compositor's own global shortcuts where it has them, else none.
// `back_end` names it in the refusals.
void add_wayland_input(Platform& platform, std::string_view back_end, std::shared_ptr<HotKeys> hot_keys = nullptr);

}
