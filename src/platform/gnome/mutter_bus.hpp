#pragma once

// Where Mutter serves what the GNOME back end asks of it on the session bus.

#include <linux_session/session_bus.hpp>

#include <string_view>

namespace zelo_orbyx::platform::gnome {

using zo::linux_session::SessionBus;
using zo::linux_session::Variant;

inline constexpr std::string_view back_end_name = "gnome";

inline constexpr char const* display_config_name = "org.gnome.Mutter.DisplayConfig";
inline constexpr char const* display_config_path = "/org/gnome/Mutter/DisplayConfig";
inline constexpr char const* screen_cast_name = "org.gnome.Mutter.ScreenCast";
inline constexpr char const* screen_cast_path = "/org/gnome/Mutter/ScreenCast";

}
