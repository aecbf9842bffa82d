#include <platform/linux/evdev_middle_button.hpp>
#include <platform/linux/udev.hpp>

#include <system/os_error.hpp>
#include <system/poll_thread.hpp>
#include <zo/log.hpp>

#include <libevdev/libevdev.h>
#include <libudev.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>

namespace zelo_orbyx::platform::linux_common {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::platform::linux::input";

bool marked(udev_device* device, char const* property)
{
    char const* value = udev_device_get_property_value(device, property);
    return value && std::string_view(value) == "1";
}

// The node of an event device that udev marks as a pointer. The input subsystem also holds the
// devices' parents and the old mouse nodes (/dev/input/mouse0), which carry the same marks but speak
// another protocol.
std::optional<std::string> pointer_node(udev_device* device)
{
    char const* sysname = udev_device_get_sysname(device);
    char const* devnode = udev_device_get_devnode(device);
    if (!sysname || !devnode || !std::string_view(sysname).starts_with("event"))
        return std::nullopt;
    // A keyboard is never opened, even one that also moves the pointer: what is typed is none of the
    // hub's business.
    if (marked(device, "ID_INPUT_KEYBOARD"))
        return std::nullopt;
    if (!marked(device, "ID_INPUT_MOUSE") && !marked(device, "ID_INPUT_TOUCHPAD") && !marked(device, "ID_INPUT_POINTINGSTICK"))
        return std::nullopt;
    return devnode;
}

// With udev_lock held.
zo::Result<std::vector<std::string>> list_pointer_nodes(udev* context)
{
    EnumerateHandle enumerate(udev_enumerate_new(context));
    if (!enumerate)
        return udev_failure("cannot list the input devices", errno);
    if (int const r = udev_enumerate_add_match_subsystem(enumerate.get(), "input"); r < 0)
        return udev_failure("cannot list the input devices", -r);
    if (int const r = udev_enumerate_scan_devices(enumerate.get()); r < 0)
        return udev_failure("cannot list the input devices", -r);
    std::vector<std::string> nodes;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get()))
    {
        DeviceHandle device(udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)));
        if (!device)
            continue;
        if (auto node = pointer_node(device.get()))
            nodes.push_back(std::move(*node));
    }
    return nodes;
}

bool refused_for_permission(int error) { return error == EACCES || error == EPERM; }

struct OpenDevice {
    std::string devnode;
    int fd { -1 };
    libevdev* evdev { nullptr };
    // Whether this device's press has been sent and its release not yet.
    bool held { false };

    OpenDevice(std::string node, int descriptor, libevdev* device)
        : devnode(std::move(node))
        , fd(descriptor)
        , evdev(device)
    {
    }
    OpenDevice(OpenDevice const&) = delete;
    OpenDevice& operator=(OpenDevice const&) = delete;
    ~OpenDevice()
    {
        libevdev_free(evdev);
        ::close(fd);
    }
};

// What a watch's thread keeps: udev's monitor and the open devices, made, read and freed there.
class Watcher final : public zo::os::PollThread::Loop {
public:
    Watcher(InputDeviceOpener open, zo::runtime::Sender<input_handler::ButtonEvent> out)
        : m_open(std::move(open))
        , m_out(std::move(out))
    {
    }
    Watcher(Watcher const&) = delete;
    Watcher& operator=(Watcher const&) = delete;
    // The sender goes with the watcher, which tells the receiver that nothing more comes.
    ~Watcher() override
    {
        m_devices.clear();
        std::lock_guard lock(udev_lock());
        m_monitor.reset();
        m_udev.reset();
    }

    // The monitor first, then the listing, so that a device plugged in between is not missed; one
    // heard twice is opened once.
    zo::Result<void> open() override
    {
        std::vector<std::string> nodes;
        {
            std::lock_guard lock(udev_lock());
            m_udev.reset(udev_new());
            if (!m_udev)
                return udev_failure("cannot open udev to watch the middle button", errno);
            // udev's own announcements, not the kernel's: they come once the device has its marks.
            m_monitor.reset(udev_monitor_new_from_netlink(m_udev.get(), "udev"));
            if (!m_monitor)
                return udev_failure("cannot make a udev monitor to watch the input devices", errno);
            if (int const r = udev_monitor_filter_add_match_subsystem_devtype(m_monitor.get(), "input", nullptr); r < 0)
                return udev_failure("cannot filter the udev monitor to input devices", -r);
            if (int const r = udev_monitor_enable_receiving(m_monitor.get()); r < 0)
                return udev_failure("cannot start the udev monitor of the input devices", -r);
            nodes = ZO_TRY(list_pointer_nodes(m_udev.get()));
        }
        size_t refused = 0;
        std::string first_refusal;
        for (auto const& node : nodes) {
            int const error = add(node);
            if (refused_for_permission(error) && refused++ == 0)
                first_refusal = fmt::format("cannot open {}: {}", node, zo::os::os_error_display(error));
        }
        if (!nodes.empty() && refused == nodes.size())
            return zo::make_error(fmt::format("linux: reading the mouse needs membership of the input group ({})", first_refusal));
        zo::log::info(log_target, "Middle button watched through evdev on {} of {} pointer devices", m_devices.size(), nodes.size());
        return {};
    }

    // Every hang-up is read here: a device's ends only that device, the monitor's the watch.
    zo::Result<void> prepare(Round& round) override
    {
        round.watched.push_back({ .fd = udev_monitor_get_fd(m_monitor.get()), .hang_up = zo::os::PollThread::HangUp::Ready });
        for (auto const& device : m_devices)
            round.watched.push_back({ .fd = device->fd, .hang_up = zo::os::PollThread::HangUp::Ready });
        return {};
    }

    // A monitor that fails ends the watch.
    zo::Result<void> ready(Round const& round) override
    {
        // The devices before the monitor: the list still matches the poll, and a device's last
        // events are read before its removal is heard.
        for (size_t i = m_devices.size(); i-- > 0;) {
            auto const revents = round.watched[i + 1].revents;
            if (revents == 0)
                continue;
            // A hung-up node may read as empty rather than fail.
            if (!drain(*m_devices[i]) || (revents & (POLLHUP | POLLERR | POLLNVAL)))
                m_devices.erase(m_devices.begin() + static_cast<std::ptrdiff_t>(i));
        }
        auto const monitor = round.watched[0].revents;
        // Checked before reading: libudev keeps reading a socket that has hung up and never returns.
        if (monitor & (POLLERR | POLLHUP | POLLNVAL))
            return zo::make_error("lost udev's monitor");
        if (monitor) {
            if (int const error = hear_udev())
                return zo::make_error(zo::os::os_error_display(error));
        }
        return {};
    }

    void lost(Lost const& why) override { zo::log::error(log_target, "linux: the middle-button watch stopped: {}", why.reason()); }

private:
    // Opens the device unless it is open already. 0 when it is kept, or passed over for having no
    // middle button; the error when it cannot be read.
    int add(std::string const& devnode)
    {
        if (std::ranges::any_of(m_devices, [&](auto const& device) { return device->devnode == devnode; }))
            return 0;
        int const fd = m_open(devnode);
        if (fd < 0) {
            zo::log::warn(log_target, "Cannot read the pointer device {}: {}", devnode, zo::os::os_error_display(-fd));
            return -fd;
        }
        libevdev* evdev = nullptr;
        if (int const r = libevdev_new_from_fd(fd, &evdev); r < 0) {
            ::close(fd);
            zo::log::warn(log_target, "Cannot read the pointer device {}: {}", devnode, zo::os::os_error_display(-r));
            return -r;
        }
        // Touchpads often have no middle button of their own; their fingers need not be read.
        if (!libevdev_has_event_code(evdev, EV_KEY, BTN_MIDDLE)) {
            zo::log::debug(log_target, "The pointer device {} ({}) has no middle button", devnode, libevdev_get_name(evdev));
            libevdev_free(evdev);
            ::close(fd);
            return 0;
        }
        zo::log::info(log_target, "Watching the middle button of {} ({})", devnode, libevdev_get_name(evdev));
        m_devices.push_back(std::make_unique<OpenDevice>(devnode, fd, evdev));
        return 0;
    }

    void remove(std::string_view devnode)
    {
        auto const gone = std::ranges::remove_if(m_devices, [&](auto const& device) { return device->devnode == devnode; });
        if (!gone.empty())
            zo::log::info(log_target, "The pointer device {} was unplugged", devnode);
        m_devices.erase(gone.begin(), gone.end());
    }

    void handle(OpenDevice& device, input_event const& event)
    {
        if (event.type != EV_KEY || event.code != BTN_MIDDLE)
            return;
        // A click begun before the device was opened is not reported: its release alone would send
        // the pointer.
        bool const pressed = event.value != 0;
        if (pressed == device.held)
            return;
        device.held = pressed;
        m_out.send(input_handler::ButtonEvent {
            pressed ? input_handler::ButtonTransition::Pressed : input_handler::ButtonTransition::Released, input_handler::middle_button });
    }

    // Reads what the device has queued; false once it is gone or cannot be read.
    bool drain(OpenDevice& device)
    {
        unsigned flags = LIBEVDEV_READ_FLAG_NORMAL;
        for (;;) {
            input_event event {};
            int const r = libevdev_next_event(device.evdev, flags, &event);
            if (r == LIBEVDEV_READ_STATUS_SUCCESS) {
                handle(device, event);
            } else if (r == LIBEVDEV_READ_STATUS_SYNC) {
                // The kernel's queue for this reader overflowed and events were dropped. libevdev then
                // gives, in sync mode, how the device's state now differs from what was read: a
                // release that was dropped comes back this way, so the button is not left held.
                handle(device, event);
                flags = LIBEVDEV_READ_FLAG_SYNC;
            } else if (r == -EAGAIN) {
                if (flags == LIBEVDEV_READ_FLAG_NORMAL)
                    return true;
                flags = LIBEVDEV_READ_FLAG_NORMAL;
            } else if (r != -EINTR) {
                if (r == -ENODEV)
                    zo::log::info(log_target, "The pointer device {} was unplugged", device.devnode);
                else
                    zo::log::warn(log_target, "Stopped reading the pointer device {}: {}", device.devnode, zo::os::os_error_display(-r));
                return false;
            }
        }
    }

    // Opens the pointer devices announced as added and closes those announced as removed; 0, or the
    // error that makes the monitor useless.
    int hear_udev()
    {
        for (;;) {
            std::string action;
            std::optional<std::string> node;
            {
                std::lock_guard lock(udev_lock());
                errno = 0;
                DeviceHandle device(udev_monitor_receive_device(m_monitor.get()));
                if (!device) {
                    // libudev drops announcements its filter refuses and then says there is nothing to read.
                    int const error = errno;
                    return error == 0 || error == EAGAIN || error == EWOULDBLOCK || error == EINTR ? 0 : error;
                }
                char const* what = udev_device_get_action(device.get());
                action = what ? what : "";
                if (action == "add") {
                    node = pointer_node(device.get());
                } else if (action == "remove") {
                    // A removed device keeps no marks worth checking; its node is what was opened.
                    if (char const* devnode = udev_device_get_devnode(device.get()))
                        node = devnode;
                }
            }
            if (!node)
                continue;
            if (action == "add")
                add(*node);
            else
                remove(*node);
        }
    }

    InputDeviceOpener m_open;
    zo::runtime::Sender<input_handler::ButtonEvent> m_out;
    UdevHandle m_udev;
    MonitorHandle m_monitor;
    std::vector<std::unique_ptr<OpenDevice>> m_devices;
};

}

int open_input_device(std::string const& devnode)
{
    int const fd = ::open(devnode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
}

zo::Result<std::vector<std::string>> pointer_device_nodes()
{
    std::lock_guard lock(udev_lock());
    UdevHandle context(udev_new());
    if (!context)
        return udev_failure("cannot open udev", errno);
    return list_pointer_nodes(context.get());
}

zo::Result<Registration> EvdevMiddleButton::watch(zo::runtime::Sender<input_handler::ButtonEvent> sender)
{
    auto started = ZO_TRY(zo::os::PollThread::start(std::make_unique<Watcher>(m_open, std::move(sender)),
        { .cannot_make_wake = "linux: cannot make the middle-button watch's stop signal",
            .cannot_start_thread = "linux: cannot start the middle-button watch's thread" }));
    return Registration([thread = std::shared_ptr<zo::os::PollThread>(std::move(started))]() mutable { thread.reset(); });
}

}
