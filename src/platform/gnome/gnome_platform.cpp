#include <platform/gnome/gnome_displays.hpp>
#include <platform/gnome/gnome_platform.hpp>
#include <platform/gnome/gnome_virtual_displays.hpp>
#include <platform/gnome/mutter_bus.hpp>
#include <platform/gnome/pipewire_consumer.hpp>
#include <platform/linux/udev_usb.hpp>

#include <zo/log.hpp>

#include <fmt/format.h>

namespace zelo_orbyx::platform::gnome {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::platform::gnome";

constexpr std::string_view input_note
    = "GNOME's Wayland session does not let the hub watch the keyboard or the mouse, so Control+E and the middle click cannot send "
      "the pointer into the AR space. Everything else works; to use them, log in to an X11 session.";

// Neither screen capture nor USB needs a grant from the system here; Mutter's ScreenCast asks no
// permission of a program on the session bus.
class GnomePermissions final : public Permissions {
public:
    bool screen_capture_preflight() override { return true; }
    bool screen_capture_request() override { return true; }
    bool accessibility_trusted() override { return true; }
    bool accessibility_request() override { return true; }
};

// Mutter keeps the keyboard and the pointer to itself: a normal client can neither take a global hot
// key nor hear clicks meant for other windows.
class WaylandHotKeys final : public HotKeys {
protected:
    zo::Result<Registration> do_register_hot_key(HotKey key, std::function<void(HotKeyState)>) override
    {
        return zo::make_error(fmt::format("gnome: a Wayland session gives programs no global hot keys, so {} is not available", to_string(key)));
    }
};

class WaylandMiddleButton final : public MiddleButton {
public:
    zo::Result<Registration> watch(zo::runtime::Sender<input_handler::ButtonEvent>) override
    {
        return zo::make_error("gnome: a Wayland session does not let programs watch the mouse buttons");
    }
};

// What stands in for the desktop session's tray, dialogs and openers where the hub has no window
// (the pipe host): the window puts the GTK desktop's in their place.
class NoDesktop final : public Tray, public Dialogs, public Opener {
public:
    explicit NoDesktop(zo::runtime::Executor& ui)
        : m_ui(ui)
    {
    }
    void set_event_handler(std::function<void(TrayEvent)>) override { }
    zo::Result<void> open_display_settings() override { return zo::make_error("gnome: no desktop session to open the display settings in"); }
    zo::Result<void> open_folder(std::filesystem::path const&) override { return zo::make_error("gnome: no desktop session to open folders in"); }

protected:
    zo::Result<void> do_create_icon(TrayIcon) override
    {
        zo::log::info(log_target, "No window, so the tray icon is not shown");
        return {};
    }
    void do_show(MessageDialog dialog, std::function<void(DialogAnswer)> on_closed) override
    {
        zo::log::warn(log_target, "No window to show the dialog \"{}\" in", dialog.title);
        m_ui.post([on_closed = std::move(on_closed)] { on_closed(std::nullopt); });
    }
    zo::Result<void> do_open_url(std::string const&) override { return zo::make_error("gnome: no desktop session to open addresses in"); }

private:
    zo::runtime::Executor& m_ui;
};

}

bool mutter_on_session_bus()
{
    auto bus = MutterBus::create();
    return bus && (*bus)->has_owner(display_config_name);
}

zo::Result<Platform> create_gnome_platform(zo::runtime::Executor& ui, zo::runtime::BackgroundRuntime&)
{
    auto bus = MutterBus::create();
    if (!bus)
        return bus.error();
    auto displays = GnomeDisplays::create(ui, *bus);
    if (!displays)
        return displays.error();
    Platform platform;
    platform.name = std::string(back_end_name);
    platform.displays = std::move(*displays);
    auto virtual_displays = std::make_shared<GnomeVirtualDisplays>(*bus);
    platform.virtual_displays = virtual_displays;
    if (!(*bus)->has_owner(screen_cast_name)) {
        platform.virtual_displays_unavailable = "GNOME offers no screen casts in this session, so virtual desktops are not available";
        zo::log::warn(log_target, "gnome: the session bus has no {}; virtual desktops are not available", screen_cast_name);
    } else if (auto running = PipeWireConsumer::check_daemon(); !running) {
        platform.virtual_displays_unavailable = "PipeWire is not running in this session, so GNOME cannot make virtual desktops";
        zo::log::warn(log_target, "{}; virtual desktops are not available", running.error().message);
    }
    platform.hot_keys = std::make_shared<WaylandHotKeys>();
    platform.middle_button = std::make_shared<WaylandMiddleButton>();
    platform.input_watch_unavailable = std::string(input_note);
    auto usb = linux_x11::UdevUsb::create();
    if (!usb)
        return usb.error();
    platform.usb = std::move(*usb);
    platform.permissions = std::make_shared<GnomePermissions>();
    auto desktop = std::make_shared<NoDesktop>(ui);
    platform.tray = desktop;
    platform.dialogs = desktop;
    platform.opener = desktop;
    // The virtual-display worker keeps its back end for the whole run: the sessions end with the
    // platform instead (a killed hub's end with its bus connection).
    platform.back_end_state = std::shared_ptr<void>(nullptr, [virtual_displays](void*) { virtual_displays->remove_all(); });
    zo::log::info(log_target, "GNOME back end: Mutter's DisplayConfig is on the session bus (XDG_SESSION_TYPE={})",
        std::getenv("XDG_SESSION_TYPE") ? std::getenv("XDG_SESSION_TYPE") : "unset");
    return platform;
}

}
