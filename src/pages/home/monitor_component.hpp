#pragma once

// One card per desktop: a switch that shows or hides it in the AR space, its capture resolution and
// frame rate, and for a virtual desktop a remove button. The card keeps its own choices for as long
// as it exists and applies them to AppState's record of its display, remembers them in the layout,
// then tells the renderer; when the record's choices change from outside (a reset of the layout),
// the card takes them. Removing a virtual desktop forgets it.
//
// UI thread only.

#include <common_zox/rendering_window.hpp>

#include <ui/element.hpp>

#include <string>
#include <vector>

namespace zelo_orbyx::pages::home {

struct MonitorComponentProps {
    common_zox::RenderingWindow monitor;

    friend bool operator==(const MonitorComponentProps&, const MonitorComponentProps&) = default;
};

zo::ui::Element MonitorComponent(const MonitorComponentProps&);

// The choice lists: "480p" ... "Captured", and "30" ... "120".
std::vector<std::string> resolution_texts();
std::vector<std::string> fps_texts();

}
