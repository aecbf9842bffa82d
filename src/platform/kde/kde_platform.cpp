#include <platform/kde/kde_displays.hpp>
#include <platform/kde/kde_platform.hpp>
#include <platform/kde/kde_virtual_displays.hpp>
#include <platform/kde/kglobalaccel_hot_keys.hpp>
#include <platform/linux/linux_desktop.hpp>
#include <linux_media/pipewire_consumer.hpp>
#include <linux_session/session_bus.hpp>
#include <platform/wayland/wayland_platform.hpp>

#include <zo/log.hpp>

namespace zelo_orbyx::platform::kde {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::platform::kde";

// Why KWin gives the hub no virtual outputs, for the add-desktop form; nothing when it does.
std::optional<zo::Error> virtual_outputs_unavailable(KwinConnection const& connection)
{
    auto const version = connection.screencast_version();
    if (version == 0) {
        zo::log::warn(log_target, "kde: KWin does not offer the hub zkde_screencast_unstable_v1: the hub's installed desktop entry must list it "
                                  "in X-KDE-Wayland-Interfaces; virtual desktops are not available");
        return zo::make_unavailable(std::string(virtual_outputs_not_granted));
    }
    if (version < 2) {
        zo::log::warn(log_target, "kde: KWin offers zkde_screencast_unstable_v1 version {}, without virtual outputs", version);
        return zo::make_unavailable(std::string(virtual_outputs_too_old));
    }
    if (auto running = zo::linux_media::PipeWireConsumer::check_daemon(); !running) {
        zo::log::warn(log_target, "kde: {}; virtual desktops are not available", running.error().message);
        return zo::make_unavailable("PipeWire is not running in this session, so KWin cannot make virtual desktops");
    }
    return std::nullopt;
}

}

zo::Result<Platform> create_kde_platform(zo::runtime::Executor& ui, zo::runtime::BackgroundRuntime&)
{
    auto connection = ZO_TRY(KwinConnection::connect());
    auto bus = ZO_TRY(zo::linux_session::SessionBus::create());
    Platform platform;
    platform.name = std::string(back_end_name);
    platform.displays = ZO_TRY(KdeDisplays::create(ui, connection, bus));
    auto virtual_displays = std::make_shared<KdeVirtualDisplays>(connection);
    if (auto why = virtual_outputs_unavailable(*connection))
        virtual_displays->set_unavailable(std::move(*why));
    platform.virtual_displays = virtual_displays;
    wayland::add_wayland_input(platform, back_end_name, std::make_shared<KGlobalAccelHotKeys>(ui, bus));
    ZO_TRY(linux_common::add_shared_facilities(platform, ui, back_end_name));
    // The virtual-display worker keeps its back end for the whole run: the outputs end with the
    // platform instead (a killed hub's with its connection).
    platform.back_end_state = std::shared_ptr<void>(nullptr, [virtual_displays](void*) { virtual_displays->remove_all(); });
    return platform;
}

}
