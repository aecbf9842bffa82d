#pragma once

// The middle button read from the kernel's input devices (evdev, through libevdev), for every session
// whose display server does not let the hub hear it (Wayland, whatever the compositor). Only the event
// nodes udev marks as a mouse, touchpad or pointing stick are opened, never a keyboard, and only their
// middle button is looked at. No device is grabbed, so the click still reaches the desktop. Reading
// the nodes needs membership of the `input` group (input_permission.hpp says whether the hub has it).
//
// Threads: any thread. Each watch keeps one thread of its own that polls udev's monitor (devices
// plugged and unplugged) and every open device, and sends on the watch's channel from there.

#include <platform/platform.hpp>

#include <zo/result.hpp>

#include <functional>
#include <string>
#include <vector>

namespace zelo_orbyx::platform::linux_common {

// Opens an input device's node for reading, never blocking: a descriptor, or -errno.
using InputDeviceOpener = std::function<int(std::string const& devnode)>;

// The opener of the real system: read-only, non-blocking, close-on-exec.
int open_input_device(std::string const& devnode);

// Any thread. The event nodes ("/dev/input/event5") of the pointer devices udev knows now, in udev's
// order: mice, touchpads and pointing sticks, leaving out anything udev also calls a keyboard.
[[nodiscard]] zo::Result<std::vector<std::string>> pointer_device_nodes();

class EvdevMiddleButton final : public MiddleButton {
public:
    explicit EvdevMiddleButton(InputDeviceOpener open = open_input_device)
        : m_open(std::move(open))
    {
    }

    // Opens the pointer devices there now, and those plugged in later, and sends one press and one
    // release per click of any of them. A device that cannot be opened is left out with a log line;
    // the watch fails at once only when there are pointer devices and every one refuses for want of
    // permission. A device unplugged mid-click sends no release: a release is what sends the pointer,
    // and that click was never finished. Dropping the registration stops the thread and waits for it.
    zo::Result<Registration> watch(zo::runtime::Sender<input_handler::ButtonEvent> sender) override;

private:
    InputDeviceOpener m_open;
};

}
