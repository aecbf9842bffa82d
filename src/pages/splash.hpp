#pragma once

// The splash page at "/": a spinner while the start-up gate decides between the home page and the
// information page. Its first render also starts the update check, as a task of the root so that
// the check outlives the page. It needs the root's shared values (HubContext, UpdateServices, the
// AuthService handle and the router).
//
// UI thread only.

#include <ui/element.hpp>

namespace zelo_orbyx::pages {

zo::ui::Element Splash(const zo::ui::NoProps&);

}
