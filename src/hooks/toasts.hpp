#pragma once

// The two kinds of toast the hub pops. UI thread only, like the toast manager.

#include <ui/toast.hpp>

#include <string>

namespace zelo_orbyx::hooks {

// Heading "Error", the error icon, bottom left, closable, hidden after 2 seconds.
zo::ui::ToastInfo error_toast(std::string text);
// The same with `detail` (the reason, or the thing it is about) under the text, shown until closed:
// a reason is there to be read.
zo::ui::ToastInfo error_toast(std::string text, std::string detail);
// The success icon, bottom left, closable, shown until closed.
zo::ui::ToastInfo success_toast(std::string heading, std::string text);

}
