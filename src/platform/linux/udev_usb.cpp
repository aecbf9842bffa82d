#include <platform/linux/udev.hpp>
#include <platform/linux/udev_usb.hpp>

#include <system/os_error.hpp>

#include <zo/log.hpp>

#include <libudev.h>

#include <fmt/format.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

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

// One hot-plug watch, shared by its registration and its thread: whichever lets go last frees it, so
// a registration dropped from inside the handler leaves the thread what it still reads.
struct UsbWatch {
    int stop_fd { -1 };
    std::function<void(UsbEvent)> on_event;
    std::atomic<bool> stopping { false };
    std::thread thread;

    ~UsbWatch()
    {
        if (stop_fd >= 0)
            ::close(stop_fd);
    }
};

// A watch's udev context and monitor, made, read and freed on the watch's thread.
class Monitor {
public:
    Monitor() = default;
    Monitor(Monitor const&) = delete;
    Monitor& operator=(Monitor const&) = delete;
    ~Monitor()
    {
        std::lock_guard lock(udev_lock());
        m_monitor.reset();
        m_udev.reset();
    }

    std::optional<zo::Error> open()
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
        return std::nullopt;
    }

    int fd() const { return udev_monitor_get_fd(m_monitor.get()); }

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

private:
    UdevHandle m_udev;
    MonitorHandle m_monitor;
};

// Opens the monitor, says how that went, then hears it until the watch is stopped, or until the
// monitor fails, which ends the watch. The handler is called without the lock: it may list devices.
void run_watch(std::shared_ptr<UsbWatch> watch, std::promise<std::optional<zo::Error>> started)
{
    Monitor monitor;
    if (auto error = monitor.open()) {
        started.set_value(std::move(error));
        return;
    }
    started.set_value(std::nullopt);
    for (;;) {
        pollfd watched[2] = { { monitor.fd(), POLLIN, 0 }, { watch->stop_fd, POLLIN, 0 } };
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            zo::log::error(log_target, "linux: the USB watch stopped: {}", zo::os::os_error_display(errno));
            break;
        }
        if (watched[1].revents || watch->stopping)
            return;
        // Checked before reading: libudev keeps reading a socket that has hung up and never returns.
        if (watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            zo::log::error(log_target, "linux: the USB watch lost udev's monitor");
            break;
        }
        int failed = 0;
        while (!watch->stopping) {
            auto received = monitor.receive();
            if (received.drained)
                break;
            if (received.error) {
                failed = received.error;
                break;
            }
            if (received.event)
                watch->on_event(std::move(*received.event));
        }
        if (failed) {
            // Announcements were lost (an overrun) or the socket failed: the hub's picture of the
            // devices can no longer follow, so the watch ends and says so.
            zo::log::error(log_target, "linux: the USB watch stopped: {}", zo::os::os_error_display(failed));
            break;
        }
    }
    if (!watch->stopping)
        watch->on_event(UsbWatchEnded {});
}

void stop(UsbWatch& watch)
{
    watch.stopping = true;
    uint64_t const one = 1;
    while (::write(watch.stop_fd, &one, sizeof one) < 0 && errno == EINTR) { }
    // From inside the handler the thread cannot wait for itself: it ends once the handler returns and
    // calls nothing more, since it sees `stopping` first.
    if (watch.thread.get_id() == std::this_thread::get_id())
        watch.thread.detach();
    else if (watch.thread.joinable())
        watch.thread.join();
}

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
    auto watch = std::make_shared<UsbWatch>();
    watch->on_event = std::move(on_event);
    watch->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (watch->stop_fd < 0)
        return udev_failure("cannot make the USB watch's stop signal", errno);
    std::promise<std::optional<zo::Error>> started;
    auto opened = started.get_future();
    try {
        watch->thread = std::thread(run_watch, watch, std::move(started));
    } catch (std::system_error const& error) {
        return zo::make_error(fmt::format("linux: cannot start the USB watch's thread: {}", error.what()));
    }
    // Once the monitor receives, every change after this call is heard.
    if (auto error = opened.get()) {
        watch->thread.join();
        return std::move(*error);
    }
    return Registration([watch] { stop(*watch); });
}

}
