#pragma once

// The home page at "/home", the hub's working loop. While it is mounted it listens to the glasses
// service's device lists, the AR space service's link events and the shortcut service's pointer
// requests (and holds the Control+E registration); it selects a device and shows the glasses page
// for it, or the device choice while none is selected, with the unrecognised devices of glasses
// makers that the user may use as their maker's glasses.
//
// UI thread only.

#include "models/ar_device.hpp"

#include <ui/element.hpp>

namespace zelo_orbyx::pages::home {

// The device that stands for no glasses: "Try Without Glasses" selects it.
models::ArDevice virtual_device();

zo::ui::Element Home(const zo::ui::NoProps&);

}
