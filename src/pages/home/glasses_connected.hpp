#pragma once

// The glasses page, shown by the home page while a device is selected: it makes sure a desktop is
// chosen, makes the remembered virtual desktops that are not there again and then starts the
// AR-space renderer on it when it mounts, shows the state of the link, and offers the desktop tools,
// one card per desktop and "Reset layout". It stops the renderer when it unmounts.
//
// UI thread only.

#include "models/ar_device.hpp"

#include <ui/element.hpp>

namespace zelo_orbyx::pages::home {

struct GlassesConnectedProps {
    models::ArDevice device;

    friend bool operator==(const GlassesConnectedProps&, const GlassesConnectedProps&) = default;
};

zo::ui::Element GlassesConnected(const GlassesConnectedProps&);

}
