#pragma once

// The information page at "/user": the permission section (one grant button at a time, then the
// instructions and "Continue"), "Contact Us", "Open log folder", the "Start at login" switch, and
// "Check Update" in the footer. The permission flags and whether the hub starts at login are read
// from the system when the page is made and live only as long as it does.
//
// UI thread only.

#include <ui/element.hpp>

namespace zelo_orbyx::pages {

zo::ui::Element UserInfo(const zo::ui::NoProps&);

}
