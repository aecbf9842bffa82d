#pragma once

// The page frame every page renders around its content: the header with the back button (while the
// router can go back), the product name and a right-hand item; the content; the footer with the
// version. It needs the AppRouter offered by the page area.

#include "models/app_update.hpp"

#include <ui/element.hpp>

#include <optional>

namespace zelo_orbyx::components {

using models::CURRENT_VERSION;

struct AppContainerProps {
    zo::ui::Element children {};
    bool show_user_button { false };
    // Shown at the header's right end when given, even as an empty element, in place of the user button.
    std::optional<zo::ui::Element> header_right {};
    std::optional<zo::ui::Element> footer_right {};

    friend bool operator==(const AppContainerProps&, const AppContainerProps&) = default;
};

zo::ui::Element AppContainer(const AppContainerProps&);

}
