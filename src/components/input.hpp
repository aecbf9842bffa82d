#pragma once

// A text input. It holds no text of its own: the value attribute follows `value` on every render,
// so a caller that wants typing to show updates `value` from oninput.

#include <ui/callback.hpp>
#include <ui/element.hpp>

#include <string>

namespace zelo_orbyx::components {

struct InputProps {
    std::string class_ {};
    std::string value {};
    std::string placeholder {};
    // The HTML input type.
    std::string input_type { "text" };
    zo::ui::EventHandler oninput {};
    // The element id, for a label's `for`.
    std::string id {};

    friend bool operator==(const InputProps&, const InputProps&) = default;
};

zo::ui::Element Input(const InputProps&);

}
