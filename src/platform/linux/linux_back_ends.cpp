// The Linux back ends behind the choice: X11, and for Wayland the compositor's own (Mutter's, KWin's),
// else what any Wayland client can learn.

#include <platform/back_end.hpp>
#include <platform/gnome/gnome_platform.hpp>
#include <platform/kde/kde_platform.hpp>
#include <platform/wayland/wayland_platform.hpp>
#include <platform/x11/x11_platform.hpp>

#include <fmt/format.h>

namespace zelo_orbyx::platform {

zo::Result<Platform> create_native_platform(BackEnd back_end, zo::runtime::Executor& ui, zo::runtime::BackgroundRuntime& background)
{
    switch (back_end) {
    case BackEnd::X11:
        return x11::create_x11_platform(ui);
    case BackEnd::Gnome:
        return gnome::create_gnome_platform(ui, background);
    case BackEnd::Kde:
        return kde::create_kde_platform(ui, background);
    case BackEnd::Wayland:
        return wayland::create_wayland_platform(ui);
    case BackEnd::Sim:
        break;
    }
    return zo::make_error(fmt::format("linux: {} is no back end of this system", back_end_name(back_end)));
}

}
