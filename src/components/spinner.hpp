#pragma once

// The ring the page shows while it waits for work to end. It is a status region: a screen reader
// announces `label` (say what is being waited for, e.g. "Connecting") when it appears.
//
// UI thread only, like every component.

#include <ui/element.hpp>

#include <string>

namespace zelo_orbyx::components {

zo::ui::Element spinner(std::string label);

}
