#include <assets.hpp>

#include <zelo_ar_space_asset.hpp>

namespace zelo_orbyx {

std::string_view const FAVICON = "/assets/favicon.ico";
std::string_view const MAIN_CSS = "/assets/styling/main.css";
std::string_view const TAILWIND_CSS = "/assets/tailwind.css";
std::string_view const TRAY_ICON = "/assets/icons/tray_icon.png";
std::string_view const ZELO_AR_SPACE = ZO_ZELO_AR_SPACE_ASSET;

}
