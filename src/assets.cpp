#include <assets.hpp>

#include <zelo_ar_space_asset.hpp>

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

namespace zelo_orbyx {

std::string_view const FAVICON = "/assets/favicon.ico";
std::string_view const MAIN_CSS = "/assets/styling/main.css";
std::string_view const TAILWIND_CSS = "/assets/tailwind.css";
std::string_view const TRAY_ICON = "/assets/icons/tray_icon.png";
std::string_view const ZELO_AR_SPACE = ZO_ZELO_AR_SPACE_ASSET;

zo::Result<std::string> renderer_for_run(std::string_view chosen, std::string bundled)
{
    if (chosen.empty())
        return bundled;
    std::string const path(chosen);
    struct stat facts { };
    if (::stat(path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode) || ::access(path.c_str(), X_OK) != 0)
        return zo::make_error(fmt::format("ZELO_ORBYX_RENDERER is {}, which is no executable file", path));
    return path;
}

}
