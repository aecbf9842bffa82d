#pragma once

// The form that creates a virtual desktop and shows it in the AR space. It holds what the user typed
// as text and turns it into numbers only on "Add Desktop"; the glasses page shows it while
// AppState's show_add_desktop is true, and a success or "Cancel" closes it.
//
// UI thread only, except parse_form_number (any thread).

#include <ui/element.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelo_orbyx::pages::home {

zo::ui::Element AddVirtualMonitor(const zo::ui::NoProps&);

// One or more decimal digits after an optional single "+", nothing else, at most 4294967295.
// Leading zeros are allowed.
std::optional<uint32_t> parse_form_number(std::string_view text);

}
