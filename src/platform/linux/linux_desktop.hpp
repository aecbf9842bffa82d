#pragma once

// What the Linux back ends share beyond USB: the permissions (Linux asks for none), the stand-ins
// for the tray, dialogs and openers where the hub has no window (the pipe host; the window puts the
// GTK desktop's in their place), and the desktop's scale factor as GDK knows it.

#include <platform/platform.hpp>

#include <runtime/executor.hpp>
#include <zo/result.hpp>

#include <string_view>

namespace zelo_orbyx::platform::linux_common {

// UI thread. Puts the USB facility (udev), the permissions and the windowless stand-ins into
// `platform`; `back_end` names it in their messages. Fails when udev cannot be used.
[[nodiscard]] zo::Result<void> add_shared_facilities(Platform& platform, zo::runtime::Executor& ui, std::string_view back_end);

// GDK knows the desktop's scale factor (GDK_SCALE or the session's setting) once GTK runs; before
// that, or without a window, GDK_SCALE alone. UI thread.
double desktop_scale_factor();

}
