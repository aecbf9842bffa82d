/*
 * Finds an asset's place in the bundle from the path of the running executable.
 */
#include <system/os.hpp>
#include <system/path_resolver.hpp>

#include <cstdio>
#include <cstdlib>

namespace zo::os {

std::string asset_release_path(std::string_view asset)
{
    auto executable = current_executable_path();
    if (!executable) {
        std::fputs("Failed to get current executable path\n", stderr);
        std::abort();
    }
    return asset_release_path_for(*executable, asset);
}

std::string asset_release_path_for(std::filesystem::path const& executable, std::string_view asset)
{
    std::string folder = (executable.parent_path().parent_path() / "Resources").string();
    // Joined as text, because the path operator "/" would drop the folder when the asset starts
    // with "/". "/z/Contents/MacOS/hub" and "/assets/a" give "/z/Contents/Resources/assets/a".
    if (folder.ends_with('/') || asset.starts_with('/'))
        return folder + std::string(asset);
    return folder + "/" + std::string(asset);
}

}
