#pragma once

// A section with a title row that opens and closes its body. It starts as `initially_open` and
// later changes of that property do not move it. A closed body stays in the page, hidden by its
// classes.

#include <ui/element.hpp>

#include <string>

namespace zelo_orbyx::components {

struct CollapsibleProps {
    std::string title {};
    zo::ui::Element children {};
    bool initially_open { false };

    friend bool operator==(const CollapsibleProps&, const CollapsibleProps&) = default;
};

zo::ui::Element Collapsible(const CollapsibleProps&);

}
