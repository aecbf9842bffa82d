#pragma once

// The update page, at the route "/update/<update>": the current and the offered version, the change
// description as plain text with its line breaks, a button that opens the download address and one
// that goes back to where the user was. It needs the AppRouter and the updates::UpdateServices
// offered by the root.
//
// UI thread only, like every component.

#include "models/app_update.hpp"

#include <ui/element.hpp>

namespace zelo_orbyx::pages {

struct UpdatePageProps {
    models::AppUpdate app_update;

    friend bool operator==(const UpdatePageProps&, const UpdatePageProps&) = default;
};

zo::ui::Element UpdatePage(const UpdatePageProps& props);

}
