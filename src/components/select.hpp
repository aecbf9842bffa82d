#pragma once

// A dropdown select: a trigger showing the current value, and while open a list of the options.
// Choosing an option closes the list and then calls onchange with it, even when it is the value
// shown already. The trigger is a combobox that keeps the focus: the arrows, Home and End move the
// active option, Enter or Space choose it, Escape closes the list.

#include <ui/callback.hpp>
#include <ui/element.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zelo_orbyx::components {

struct SelectProps {
    // Each of the three replaces its default string when given.
    std::optional<std::string> class_ {};
    std::optional<std::string> trigger_class {};
    std::optional<std::string> content_class {};
    std::string value {};
    zo::ui::Callback<std::string> onchange {};
    std::vector<std::string> options {};
    // What a screen reader calls the select, e.g. "Resolution".
    std::string label {};

    friend bool operator==(const SelectProps&, const SelectProps&) = default;
};

struct SelectContentProps {
    std::string class_ {};
    zo::ui::Element children {};
    std::string id {};
    std::string label {};

    friend bool operator==(const SelectContentProps&, const SelectContentProps&) = default;
};

struct SelectItemProps {
    std::string value {};
    zo::ui::Callback<std::string> onselect {};
    zo::ui::Element children {};
    std::string id {};
    // The option shown as the value, and the one the keys have reached.
    bool selected { false };
    bool active { false };

    friend bool operator==(const SelectItemProps&, const SelectItemProps&) = default;
};

zo::ui::Element Select(const SelectProps&);
zo::ui::Element SelectContent(const SelectContentProps&);
zo::ui::Element SelectItem(const SelectItemProps&);

}
