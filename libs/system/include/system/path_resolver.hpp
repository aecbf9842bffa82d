#pragma once

// Where the hub's assets are at run time. Any thread.
//
// The build has the shape of an application bundle on every system: the hub runs as
// <bundle>/Contents/MacOS/<executable> and its assets live in <bundle>/Contents/Resources/assets,
// so an asset text such as "/assets/zelo_ar_space-0123456789abcdef" resolves against the bundle's
// Contents/Resources folder.

#include <filesystem>
#include <string>
#include <string_view>

namespace zo::os {

// The asset's absolute path inside the running application bundle. Stops the program with "Failed to
// get current executable path" when the executable's own path cannot be determined: the
// installation is broken then.
std::string asset_release_path(std::string_view asset);

// The rule for a given executable path: drop the executable's name and its folder, append
// "Resources", then append the asset text, with a "/" between the two unless one side already has it.
std::string asset_release_path_for(std::filesystem::path const& executable, std::string_view asset);

}
