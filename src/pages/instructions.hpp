#pragma once

// The two instruction sections of the information page: how to prepare the glasses and how to steer
// the AR space. UI thread only, like every component.

#include <ui/element.hpp>

namespace zelo_orbyx::pages {

struct ConnectionInstructionsProps {
    bool initially_open { false };

    friend bool operator==(const ConnectionInstructionsProps&, const ConnectionInstructionsProps&) = default;
};

// "Setup Instructions:", open or closed as asked on its first render.
zo::ui::Element ConnectionInstructions(const ConnectionInstructionsProps&);

// "Control Instructions:", always open at first.
zo::ui::Element ControlInstructions(const zo::ui::NoProps&);

}
