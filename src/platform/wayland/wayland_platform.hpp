#pragma once

// The back end for a Wayland compositor the hub has no back end of its own for. Wayland tells a
// client little: the monitors as GDK reports them, no virtual displays, and no global hot keys or
// watched buttons, since the compositor keeps input to itself. What is missing answers
// unavailable() with the reason for the user.

#include <platform/platform.hpp>

#include <runtime/executor.hpp>

#include <string_view>

namespace zelo_orbyx::platform::wayland {

inline constexpr std::string_view back_end_name = "wayland";

// What the pages show for the missing facilities.
inline constexpr std::string_view no_virtual_displays = "Virtual desktops are not available in a Wayland session yet";
inline constexpr std::string_view no_input_watch
    = "This Wayland session does not let the hub watch the keyboard or the mouse, so Control+E and the middle click cannot send "
      "the pointer into the AR space. Everything else works; to use them, log in to an X11 session.";

// UI thread, once, after GTK opened its display. `ui` must outlive the platform.
[[nodiscard]] zo::Result<Platform> create_wayland_platform(zo::runtime::Executor& ui);

// The hot key and the middle button as any Wayland session offers them, for the back ends of
// particular compositors too; `back_end` names it in the refusals.
void add_wayland_input(Platform& platform, std::string_view back_end);

}
