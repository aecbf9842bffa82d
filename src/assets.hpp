#pragma once

// The hub's assets, as paths inside the bundle's Contents/Resources folder; zo::os::asset_release_path
// turns one into an absolute path. Any thread.

#include <zo/result.hpp>

#include <string>
#include <string_view>

namespace zelo_orbyx {

extern std::string_view const FAVICON;
extern std::string_view const MAIN_CSS;
extern std::string_view const TAILWIND_CSS;
extern std::string_view const TRAY_ICON;
// The renderer executable. Its file name carries the first 16 hex digits of the SHA-256 of its
// content, fixed when the build copies it into the bundle.
extern std::string_view const ZELO_AR_SPACE;

// The renderer a run launches: `chosen` (ZELO_ORBYX_RENDERER's value, for development runs and tests)
// when it is set, which must then name an executable file, else `bundled`.
[[nodiscard]] zo::Result<std::string> renderer_for_run(std::string_view chosen, std::string bundled);

}
