#include <platform/gtk/gtk_desktop.hpp>

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

namespace zelo_orbyx::platform::gtk {

zo::Result<void> use_desktop(Platform& platform, zo::runtime::Executor& ui, ParentWindow dialog_parent)
{
    char const* value = std::getenv(std::string(desktop_variable).c_str());
    std::string_view const choice = value ? value : "";
    if (choice == "sim")
        return {};
    if (!choice.empty() && choice != "gtk")
        return zo::make_error(fmt::format("{} must be \"gtk\" or \"sim\", not \"{}\"", desktop_variable, choice));
    platform.tray = make_tray(ui);
    platform.dialogs = make_dialogs(ui, std::move(dialog_parent));
    platform.opener = make_opener();
    return {};
}

std::string gtk_version()
{
    return fmt::format("{}.{}.{}", gtk_get_major_version(), gtk_get_minor_version(), gtk_get_micro_version());
}

}
