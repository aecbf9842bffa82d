#include <platform/linux/linux_desktop.hpp>
#include <platform/linux/input_permission.hpp>
#include <platform/linux/udev_usb.hpp>

#include <zo/log.hpp>

#include <gdk/gdk.h>

#include <fmt/format.h>

#include <cstdlib>
#include <string>

namespace zelo_orbyx::platform::linux_common {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::platform::linux";

// Neither screen capture nor watching input needs a grant from the system on Linux.
class LinuxPermissions final : public Permissions {
public:
    bool screen_capture_preflight() override { return true; }
    bool screen_capture_request() override { return true; }
    bool accessibility_trusted() override { return true; }
    bool accessibility_request() override { return true; }
    std::string glasses_sensor_note() override { return linux_common::glasses_sensor_note(); }
};

class NoDesktop final : public Tray, public Dialogs, public Opener {
public:
    NoDesktop(zo::runtime::Executor& ui, std::string_view back_end)
        : m_ui(ui)
        , m_back_end(back_end)
    {
    }
    void set_event_handler(std::function<void(TrayEvent)>) override { }
    zo::Result<void> open_display_settings() override
    {
        return zo::make_unavailable(fmt::format("{}: no desktop session to open the display settings in", m_back_end));
    }
    zo::Result<void> open_folder(std::filesystem::path const&) override
    {
        return zo::make_unavailable(fmt::format("{}: no desktop session to open folders in", m_back_end));
    }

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
    zo::Result<void> do_open_url(std::string const&) override
    {
        return zo::make_unavailable(fmt::format("{}: no desktop session to open addresses in", m_back_end));
    }

private:
    zo::runtime::Executor& m_ui;
    std::string m_back_end;
};

}

zo::Result<void> add_shared_facilities(Platform& platform, zo::runtime::Executor& ui, std::string_view back_end)
{
    platform.usb = ZO_TRY(UdevUsb::create());
    if (!platform.permissions)
        platform.permissions = std::make_shared<LinuxPermissions>();
    auto desktop = std::make_shared<NoDesktop>(ui, back_end);
    platform.tray = desktop;
    platform.dialogs = desktop;
    platform.opener = desktop;
    return {};
}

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
