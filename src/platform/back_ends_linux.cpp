// The table of the Linux back ends behind the choice: X11, and for Wayland the compositor's own
// (Mutter's, KWin's), else what any Wayland client can learn.

#include <platform/back_end.hpp>
#include <platform/gnome/gnome_platform.hpp>
#include <platform/kde/kde_platform.hpp>
#include <platform/wayland/wayland_platform.hpp>
#include <platform/x11/x11_platform.hpp>

#include <array>

namespace zelo_orbyx::platform {

namespace {

constexpr std::array<BackEndMaker, 4> linux_back_ends { {
    { BackEnd::X11, [](zo::runtime::Executor& ui, zo::runtime::BackgroundRuntime&) { return x11::create_x11_platform(ui); } },
    { BackEnd::Gnome, gnome::create_gnome_platform },
    { BackEnd::Kde, kde::create_kde_platform },
    { BackEnd::Wayland, [](zo::runtime::Executor& ui, zo::runtime::BackgroundRuntime&) { return wayland::create_wayland_platform(ui); } },
} };

}

SystemBackEnds system_back_ends() { return { "linux", linux_back_ends }; }

}
