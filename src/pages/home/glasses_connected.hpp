#pragma once

// The glasses page, shown by the home page while a device is selected: it makes sure a desktop is
// chosen, starts the AR-space renderer on it when it mounts, shows the state of the link, and
// offers the desktop tools and one card per desktop. It stops the renderer when it unmounts.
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
