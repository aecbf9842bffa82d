#pragma once

#include <ui/element.hpp>

#include <optional>
#include <string>

namespace zelo_orbyx::components {

struct LabelProps {
    std::string class_ {};
    // The id of the labelled control, written as the `for` attribute when given.
    std::optional<std::string> html_for {};
    zo::ui::Element children {};

    friend bool operator==(const LabelProps&, const LabelProps&) = default;
};

zo::ui::Element Label(const LabelProps&);

}
