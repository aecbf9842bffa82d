#include <platform/gnome/gnome_displays.hpp>
#include <platform/gnome/gnome_platform.hpp>
#include <platform/gnome/gnome_virtual_displays.hpp>
#include <platform/gnome/mutter_bus.hpp>
#include <platform/linux/linux_desktop.hpp>
#include <platform/wayland/wayland_platform.hpp>


namespace zelo_orbyx::platform::gnome {

bool mutter_on_session_bus()
{
    auto bus = SessionBus::create();
    return bus && (*bus)->has_owner(display_config_name);
}

zo::Result<Platform> create_gnome_platform(zo::runtime::Executor& ui, zo::runtime::BackgroundRuntime&)
{
    auto bus = ZO_TRY(SessionBus::create());
    auto names = std::make_shared<DesktopNames>();
    Platform platform;
    platform.name = std::string(back_end_name);
    platform.displays = ZO_TRY(GnomeDisplays::create(ui, bus, names));
    auto virtual_displays = std::make_shared<GnomeVirtualDisplays>(bus, std::chrono::seconds(10), names);
    // Logs why, when the session cannot make virtual desktops at start.
    (void)virtual_displays->unavailable();
    platform.virtual_displays = virtual_displays;
    wayland::add_wayland_input(platform, back_end_name);
    ZO_TRY(linux_common::add_shared_facilities(platform, ui, back_end_name));
    // The virtual-display worker keeps its back end for the whole run: the sessions end with the
    // platform instead. Closing the connection ends them even when Mutter does not answer now (a
    // killed hub's end the same way), and fails a display on its way at once.
    platform.back_end_state = std::shared_ptr<void>(nullptr, [virtual_displays, bus](void*) {
        virtual_displays->remove_all();
        bus->close();
    });
    return platform;
}

}
