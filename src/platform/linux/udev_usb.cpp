#include <platform/linux/udev.hpp>
#include <platform/linux/udev_usb.hpp>

#include <system/os_error.hpp>
#include <system/poll_thread.hpp>

#include <zo/log.hpp>

#include <libudev.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <mutex>
#include <string>

namespace zelo_orbyx::platform::linux_common {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::platform::linux::usb";

std::string shown(char const* value) { return value ? fmt::format("\"{}\"", value) : std::string("absent"); }

std::optional<models::UsbDeviceInfo> describe(udev_device* device)
{
    char const* devpath = udev_device_get_devpath(device);
    char const* vendor = udev_device_get_sysattr_value(device, "idVendor");
    char const* product = udev_device_get_sysattr_value(device, "idProduct");
    auto const vendor_id = vendor ? parse_usb_id(vendor) : std::nullopt;
    auto const product_id = product ? parse_usb_id(product) : std::nullopt;
    if (!devpath || !vendor_id || !product_id) {
        zo::log::warn(log_target, "Leaving out the USB device {}: idVendor is {}, idProduct is {}", devpath ? devpath : "without a path",
            shown(vendor), shown(product));
        return std::nullopt;
    }
    char const* name = udev_device_get_sysattr_value(device, "product");
    return models::UsbDeviceInfo {
        .registry_id = usb_registry_id(devpath),
        .vendor_id = *vendor_id,
        .product_id = *product_id,
        .product_string = name ? std::optional<std::string>(name) : std::nullopt,
    };
}

// A watch's udev context and monitor, made, read and freed on the watch's thread, which calls the
// handler without the lock: it may list devices.
class Monitor final : public zo::os::PollThread::Loop {
public:
    explicit Monitor(std::function<void(UsbEvent)> on_event)
        : m_on_event(std::move(on_event))
    {
    }
    Monitor(Monitor const&) = delete;
    Monitor& operator=(Monitor const&) = delete;
    ~Monitor() override
    {
        std::lock_guard lock(udev_lock());
        m_monitor.reset();
        m_udev.reset();
    }

    // Once the monitor receives, every change after the watch's start is heard.
    zo::Result<void> open() override
    {
        std::lock_guard lock(udev_lock());
        m_udev.reset(udev_new());
        if (!m_udev)
            return udev_failure("cannot open udev to watch USB", errno);
        // udev's own announcements, not the kernel's: they come once udev has finished with the device.
        m_monitor.reset(udev_monitor_new_from_netlink(m_udev.get(), "udev"));
        if (!m_monitor)
            return udev_failure("cannot make a udev monitor to watch USB", errno);
        if (int const r = udev_monitor_filter_add_match_subsystem_devtype(m_monitor.get(), "usb", "usb_device"); r < 0)
            return udev_failure("cannot filter the udev monitor to USB devices", -r);
        if (int const r = udev_monitor_enable_receiving(m_monitor.get()); r < 0)
            return udev_failure("cannot start the udev monitor", -r);
        return {};
    }

    // A monitor that hangs up ends the watch before it is read: libudev keeps reading a socket that
    // has hung up and never returns.
    zo::Result<void> prepare(Round& round) override
    {
        round.watched.push_back({ .fd = udev_monitor_get_fd(m_monitor.get()) });
        return {};
    }

    zo::Result<void> ready(Round const&) override
    {
        while (!stopping()) {
            auto received = receive();
            if (received.drained)
                break;
            // Announcements were lost (an overrun) or the socket failed: the hub's picture of the
            // devices can no longer follow, so the watch ends and says so.
            if (received.error)
                return zo::make_error(zo::os::os_error_display(received.error));
            if (received.event)
                m_on_event(std::move(*received.event));
        }
        return {};
    }

    void lost(Lost const& why) override
    {
        if (why.cause == Lost::Cause::HungUp)
            zo::log::error(log_target, "linux: the USB watch lost udev's monitor");
        else if (why.cause == Lost::Cause::WaitFailed)
            zo::log::error(log_target, "linux: the USB watch stopped: {}", zo::os::os_error_display(why.error));
        else
            zo::log::error(log_target, "linux: the USB watch stopped: {}", why.message);
        if (!stopping())
            m_on_event(UsbWatchEnded {});
    }

private:
    // What one read gave: an event for the handler (or nothing worth one), the end of what was
    // waiting, or a failure.
    struct Received {
        std::optional<UsbEvent> event { std::nullopt };
        bool drained { false };
        int error { 0 };
    };

    Received receive()
    {
        std::lock_guard lock(udev_lock());
        errno = 0;
        DeviceHandle device(udev_monitor_receive_device(m_monitor.get()));
        if (!device) {
            // libudev drops announcements its filter refuses and then says there is nothing to read.
            int const error = errno;
            if (error == 0 || error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
                return { .drained = true };
            return { .error = error };
        }
        char const* action = udev_device_get_action(device.get());
        std::string_view const what = action ? action : "";
        if (what == "add") {
            if (auto info = describe(device.get()))
                return { .event = UsbAttached { std::move(*info) } };
        } else if (what == "remove") {
            // The attributes are gone with the device; its path is all the announcement still has.
            if (char const* devpath = udev_device_get_devpath(device.get()))
                return { .event = UsbDetached { usb_registry_id(devpath) } };
        }
        return {};
    }

    std::function<void(UsbEvent)> m_on_event;
    UdevHandle m_udev;
    MonitorHandle m_monitor;
};

}

uint64_t usb_registry_id(std::string_view devpath)
{
    uint64_t hash = 0xcbf29ce484222325;
    for (unsigned char const c : devpath) {
        hash ^= c;
        hash *= 0x100000001b3;
    }
    // 0 stands for no device in the hub's records.
    return hash != 0 ? hash : 1;
}

std::optional<uint16_t> parse_usb_id(std::string_view text)
{
    if (text.empty() || text.size() > 4)
        return std::nullopt;
    uint16_t value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc {} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

zo::Result<std::shared_ptr<UdevUsb>> UdevUsb::create()
{
    std::lock_guard lock(udev_lock());
    UdevHandle context(udev_new());
    if (!context)
        return udev_failure("cannot open udev", errno);
    return std::shared_ptr<UdevUsb>(new UdevUsb());
}

zo::Result<std::vector<models::UsbDeviceInfo>> UdevUsb::list_devices()
{
    std::lock_guard lock(udev_lock());
    UdevHandle context(udev_new());
    if (!context)
        return udev_failure("cannot open udev", errno);
    EnumerateHandle enumerate(udev_enumerate_new(context.get()));
    if (!enumerate)
        return udev_failure("cannot list the USB devices", errno);
    if (int const r = udev_enumerate_add_match_subsystem(enumerate.get(), "usb"); r < 0)
        return udev_failure("cannot list the USB devices", -r);
    if (int const r = udev_enumerate_scan_devices(enumerate.get()); r < 0)
        return udev_failure("cannot list the USB devices", -r);

    std::vector<models::UsbDeviceInfo> listed;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get()))
    {
        // A device unplugged since the scan is simply not there any more.
        DeviceHandle device(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!device)
            continue;
        // The subsystem also holds the devices' interfaces, which have no ids of their own.
        char const* type = udev_device_get_devtype(device.get());
        if (!type || std::string_view(type) != "usb_device")
            continue;
        if (auto info = describe(device.get()))
            listed.push_back(std::move(*info));
    }
    return listed;
}

zo::Result<Registration> UdevUsb::watch(std::function<void(UsbEvent)> on_event)
{
    auto started = ZO_TRY(zo::os::PollThread::start(std::make_unique<Monitor>(std::move(on_event)),
        { .cannot_make_wake = "linux: cannot make the USB watch's stop signal", .cannot_start_thread = "linux: cannot start the USB watch's thread" }));
    // Shared, since a Registration's cancel is copyable; dropped from inside the handler, the thread
    // ends once the handler returns.
    return Registration([thread = std::shared_ptr<zo::os::PollThread>(std::move(started))]() mutable { thread.reset(); });
}

}
