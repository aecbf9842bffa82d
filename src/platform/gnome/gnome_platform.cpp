#include <platform/gnome/gnome_displays.hpp>
#include <platform/gnome/gnome_platform.hpp>
#include <platform/gnome/gnome_virtual_displays.hpp>
#include <platform/gnome/mutter_bus.hpp>
#include <platform/linux/pipewire_consumer.hpp>
#include <platform/linux/linux_desktop.hpp>
#include <platform/wayland/wayland_platform.hpp>

#include <zo/log.hpp>

namespace zelo_orbyx::platform::gnome {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::platform::gnome";

}

bool mutter_on_session_bus()
{
    auto bus = SessionBus::create();
    return bus && (*bus)->has_owner(display_config_name);
}

zo::Result<Platform> create_gnome_platform(zo::runtime::Executor& ui, zo::runtime::BackgroundRuntime&)
{
    auto bus = SessionBus::create();
    if (!bus)
        return bus.error();
    auto displays = GnomeDisplays::create(ui, *bus);
    if (!displays)
        return displays.error();
    Platform platform;
    platform.name = std::string(back_end_name);
    platform.displays = std::move(*displays);
    auto virtual_displays = std::make_shared<GnomeVirtualDisplays>(*bus);
    if (!(*bus)->has_owner(screen_cast_name)) {
        virtual_displays->set_unavailable(zo::make_unavailable("GNOME offers no screen casts in this session, so virtual desktops are not available"));
        zo::log::warn(log_target, "gnome: the session bus has no {}; virtual desktops are not available", screen_cast_name);
    } else if (auto running = linux_common::PipeWireConsumer::check_daemon(); !running) {
        virtual_displays->set_unavailable(zo::make_unavailable("PipeWire is not running in this session, so GNOME cannot make virtual desktops"));
        zo::log::warn(log_target, "gnome: {}; virtual desktops are not available", running.error().message);
    }
    platform.virtual_displays = virtual_displays;
    wayland::add_wayland_input(platform, back_end_name);
    if (auto shared = linux_common::add_shared_facilities(platform, ui, back_end_name); !shared)
        return shared.error();
    // The virtual-display worker keeps its back end for the whole run: the sessions end with the
    // platform instead (a killed hub's end with its bus connection).
    platform.back_end_state = std::shared_ptr<void>(nullptr, [virtual_displays](void*) { virtual_displays->remove_all(); });
    return platform;
}

}
