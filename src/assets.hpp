#pragma once

// The hub's assets, as paths inside the bundle's Contents/Resources folder; zo::os::asset_release_path
// turns one into an absolute path. Any thread.

#include <string_view>

namespace zelo_orbyx {

extern std::string_view const FAVICON;
extern std::string_view const MAIN_CSS;
extern std::string_view const TAILWIND_CSS;
extern std::string_view const TRAY_ICON;
// The renderer executable. Its file name carries the first 16 hex digits of the SHA-256 of its
// content, fixed when the build copies it into the bundle.
extern std::string_view const ZELO_AR_SPACE;

}
