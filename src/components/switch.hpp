#pragma once

// An on/off switch. It does not change by itself: the caller flips `checked` in onclick.

#include <ui/callback.hpp>
#include <ui/element.hpp>

#include <string>

namespace zelo_orbyx::components {

struct SwitchProps {
    bool checked { false };
    zo::ui::EventHandler onclick {};
    std::string class_ {};
    // What a screen reader calls the switch when no visible label names it.
    std::string label {};

    friend bool operator==(const SwitchProps&, const SwitchProps&) = default;
};

zo::ui::Element Switch(const SwitchProps&);

}
