#pragma once

// The USB facility of a Linux machine, through libudev: the listing walks sysfs for USB devices (not
// their interfaces) and reads their ids and product string from the device's attributes, which
// anyone may read, so no device is opened. The watch hears udev's own announcements, sent once its
// rules have run, so a device it reports attached is already described in sysfs.
//
// A device's registry id comes from its device path, the one thing a "remove" announcement still
// carries once the attributes are gone: it stays the same for as long as the device stays plugged
// into the same port, and a device plugged in again there gets it again.
//
// Threads: any thread. libudev's objects belong to the thread that made them, so a listing opens
// udev for itself, and each watch makes, reads and frees its monitor on a thread of its own, from
// which it calls its handler.

#include <platform/platform.hpp>

#include <zo/result.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace zelo_orbyx::platform::linux_common {

// The registry id of the device at that device path ("/devices/..."): its 64-bit FNV-1a hash, never 0.
uint64_t usb_registry_id(std::string_view devpath);

// A vendor or product id as the kernel writes it in sysfs: one to four hex digits.
std::optional<uint16_t> parse_usb_id(std::string_view);

class UdevUsb final : public Usb {
public:
    // Fails with a message naming the back end when udev cannot be opened.
    [[nodiscard]] static zo::Result<std::shared_ptr<UdevUsb>> create();

    // A device whose ids cannot be read is left out, with a log line, rather than failing the listing.
    zo::Result<std::vector<models::UsbDeviceInfo>> list_devices() override;
    // The handler runs on the watch's own thread. Dropping the registration stops that thread and
    // waits for it, except from inside the handler, where it only stops the thread: no call follows.
    // A monitor that fails while watching ends the watch with one UsbWatchEnded.
    zo::Result<Registration> watch(std::function<void(UsbEvent)> on_event) override;

private:
    UdevUsb() = default;
};

}
