// The Linux back end: the facilities of a Linux desktop session. Displays come from XRandR in an X11
// session and from GDK under Wayland; the hot key from X11 alone, since Wayland keeps input to the
// compositor (GNOME can run it as a keyboard shortcut of its own, which the user adds from the
// information page); the middle button from X11, else from the kernel's input devices; glasses on USB from
// udev in either. The desktop session's tray, dialogs and openers come from the GTK desktop in the
// window.

#include <platform/linux/evdev_middle_button.hpp>
#include <platform/linux/gdk_displays.hpp>
#include <platform/linux/gnome_shortcut.hpp>
#include <platform/linux/input_permission.hpp>
#include <platform/linux/linux_platform.hpp>
#include <platform/linux/udev_usb.hpp>
#include <platform/linux/x11_displays.hpp>
#include <platform/linux/x11_input.hpp>
#include <platform/linux/x11_virtual_displays.hpp>

#include <zo/log.hpp>

#include <gdk/gdk.h>

#include <fmt/format.h>

#include <cstdlib>
#include <string_view>

namespace zelo_orbyx::platform {

namespace linux_x11 {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::platform::linux";

std::string_view environment(char const* name)
{
    char const* value = std::getenv(name);
    return value ? value : "";
}

constexpr std::string_view wayland_input_note
    = "This Wayland session gives programs no global shortcut, so Control+E is not available here. The \"Enter VuVuzev\" button "
      "of the glasses page and the middle click (with your account in the input group) still send the pointer into the AR "
      "space; to use Control+E, log in to an X11 session.";
// GNOME runs Control+E for the hub once the user adds it to GNOME's own shortcuts on the information page.
constexpr std::string_view gnome_input_note
    = "This Wayland session gives programs no global shortcut, but GNOME can run Control+E for the hub as one of its own "
      "keyboard shortcuts (below). The \"Enter VuVuzev\" button of the glasses page and the middle click (with your account "
      "in the input group) work as well.";

// An X11 session lets any client record the screen and watch input.
class LinuxPermissions final : public Permissions {
public:
    bool screen_capture_preflight() override { return true; }
    bool screen_capture_request() override { return true; }
    bool accessibility_trusted() override { return true; }
    bool accessibility_request() override { return true; }
};

// A Wayland compositor keeps the keyboard and the pointer to itself: a normal client can neither take
// a global hot key nor hear clicks meant for other windows.
class WaylandHotKeys final : public HotKeys {
protected:
    zo::Result<Registration> do_register_hot_key(HotKey key, std::function<void(HotKeyState)>) override
    {
        return zo::make_error(fmt::format("linux: a Wayland session gives programs no global hot keys, so {} is not available", to_string(key)));
    }
};

// What stands in for the desktop session's own tray, dialogs and openers where the hub has no
// window (the pipe host): the window puts the GTK desktop's in their place.
class NoDesktop final : public Tray, public Dialogs, public Opener {
public:
    explicit NoDesktop(zo::runtime::Executor& ui)
        : m_ui(ui)
    {
    }
    void set_event_handler(std::function<void(TrayEvent)>) override { }
    zo::Result<void> open_display_settings() override { return zo::make_error("linux: no desktop session to open the display settings in"); }
    zo::Result<void> open_folder(std::filesystem::path const&) override { return zo::make_error("linux: no desktop session to open folders in"); }

protected:
    // The hub goes on without its window; only the icon is missing.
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
    zo::Result<void> do_open_url(std::string const&) override { return zo::make_error("linux: no desktop session to open addresses in"); }

private:
    zo::runtime::Executor& m_ui;
};

class NoVirtualDisplays final : public virtual_display::VirtualDisplayBackend {
public:
    zo::Result<std::optional<uint32_t>> create_display(virtual_display::VirtualDisplayConfig const&) override
    {
        zo::log::error(log_target, "linux: virtual displays are not available in a Wayland session");
        return std::optional<uint32_t> {};
    }
    void remove_display(uint32_t) override { }
    void remove_all() override { }
};

// GDK knows the desktop's scale factor (GDK_SCALE or the session's setting) once GTK runs; before
// that, or without a window, GDK_SCALE alone.
double desktop_scale_factor()
{
    if (GdkDisplay* display = gdk_display_get_default()) {
        if (GdkMonitor* monitor = gdk_display_get_monitor(display, 0))
            return gdk_monitor_get_scale_factor(monitor);
    }
    int const scale = std::atoi(std::getenv("GDK_SCALE") ? std::getenv("GDK_SCALE") : "");
    return scale >= 1 ? scale : 1;
}

}

SessionType session_type()
{
    if (environment("XDG_SESSION_TYPE") == "wayland" || !environment("WAYLAND_DISPLAY").empty())
        return SessionType::Wayland;
    if (!environment("DISPLAY").empty())
        return SessionType::X11;
    return SessionType::None;
}

zo::Result<Platform> create_linux_platform(zo::runtime::Executor& ui, zo::runtime::BackgroundRuntime&)
{
    auto const session = session_type();
    Platform platform;
    platform.name = std::string(back_end_name);
    switch (session) {
    case SessionType::None:
        return zo::make_error("linux: no desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set)");
    case SessionType::Wayland: {
        auto displays = make_gdk_displays();
        if (!displays)
            return displays.error();
        platform.displays = std::move(*displays);
        platform.virtual_displays = std::make_shared<NoVirtualDisplays>();
        platform.virtual_displays_unavailable = "Virtual desktops are not available in a Wayland session yet";
        platform.hot_keys = std::make_shared<WaylandHotKeys>();
        // The compositor keeps the clicks to itself; the kernel's input devices still tell them to
        // members of the input group.
        platform.middle_button = std::make_shared<EvdevMiddleButton>();
        platform.permissions = std::make_shared<InputGroupPermissions>();
        platform.desktop_shortcut = session_desktop_shortcut();
        platform.input_watch_unavailable = std::string(platform.desktop_shortcut ? gnome_input_note : wayland_input_note);
        break;
    }
    case SessionType::X11: {
        auto displays = X11Displays::create(ui, desktop_scale_factor);
        if (!displays)
            return displays.error();
        auto virtual_displays = X11VirtualDisplays::create([watched = std::weak_ptr(*displays)] {
            if (auto alive = watched.lock())
                alive->tell_watchers();
        });
        if (!virtual_displays)
            return virtual_displays.error();
        platform.displays = std::move(*displays);
        platform.virtual_displays = *virtual_displays;
        platform.hot_keys = std::make_shared<X11HotKeys>(ui);
        platform.middle_button = std::make_shared<X11MiddleButton>();
        // X keeps displays after their maker is gone: the hub takes its own away when the platform goes.
        platform.back_end_state = std::shared_ptr<void>(nullptr, [made = *virtual_displays](void*) { made->remove_all(); });
        break;
    }
    }
    zo::log::info(log_target, "Linux back end on {} session (XDG_SESSION_TYPE={})", session == SessionType::X11 ? "an X11" : "a Wayland",
        environment("XDG_SESSION_TYPE").empty() ? "unset" : environment("XDG_SESSION_TYPE"));
    auto usb = UdevUsb::create();
    if (!usb)
        return usb.error();
    platform.usb = std::move(*usb);
    if (!platform.permissions)
        platform.permissions = std::make_shared<LinuxPermissions>();
    auto desktop = std::make_shared<NoDesktop>(ui);
    platform.tray = desktop;
    platform.dialogs = desktop;
    platform.opener = desktop;
    return platform;
}

}

std::string_view const native_back_end_name = linux_x11::back_end_name;

zo::Result<Platform> create_native_platform(zo::runtime::Executor& ui, zo::runtime::BackgroundRuntime& background)
{
    return linux_x11::create_linux_platform(ui, background);
}

}
