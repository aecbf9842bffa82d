#pragma once

// The Linux back end as a whole, chosen with ZELO_ORBYX_PLATFORM=linux and by default on Linux when
// a desktop session exists.

#include <platform/platform.hpp>

#include <runtime/background.hpp>

#include <string_view>

namespace zelo_orbyx::platform::linux_x11 {

inline constexpr std::string_view back_end_name = "linux";

enum class SessionType : uint8_t { None, X11, Wayland };

// From WAYLAND_DISPLAY, DISPLAY and XDG_SESSION_TYPE: a Wayland session also runs X11 programs
// through Xwayland, but what they see of the monitors is not the whole truth there.
SessionType session_type();

// UI thread, once. `ui` and `background` must outlive the platform.
[[nodiscard]] zo::Result<Platform> create_linux_platform(zo::runtime::Executor& ui, zo::runtime::BackgroundRuntime& background);

}
