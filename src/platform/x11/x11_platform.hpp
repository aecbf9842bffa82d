#pragma once

// The X11 back end as a whole: XRandR displays, free outputs as virtual displays, key grabs and
// XInput2's raw button events, with what the Linux back ends share.

#include <platform/platform.hpp>

#include <runtime/executor.hpp>

#include <string_view>

namespace zelo_orbyx::platform::x11 {

inline constexpr std::string_view back_end_name = "x11";

// UI thread, once. Fails when the X display named by DISPLAY cannot be used. `ui` must outlive the
// platform.
[[nodiscard]] zo::Result<Platform> create_x11_platform(zo::runtime::Executor& ui);

}
