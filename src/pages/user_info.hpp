#pragma once

// The information page at "/user": the permission section (one grant button at a time, then the
// instructions and "Continue"), the desktop's own keyboard shortcut for Control+E where the platform
// offers one, "Contact Us", "Open log folder", the "Start at login" switch, and "Check Update" in
// the footer. The permission flags with the system's notes on them, the shortcut's state and whether
// the hub starts at login are read from the system when the page is made and live only as long as
// it does.
//
// UI thread only.

#include <ui/element.hpp>

namespace zelo_orbyx::pages {

zo::ui::Element UserInfo(const zo::ui::NoProps&);

}
