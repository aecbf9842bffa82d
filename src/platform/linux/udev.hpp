#pragma once

// What the back end's users of libudev share: owning handles for its objects, the error of a failed
// call, and the lock every call takes. libudev sets up process-wide state on first use without a
// lock of its own, so two of the back end's threads starting to use it together race on it (the USB
// watch and the middle-button watch may start at the same moment).

#include <zo/result.hpp>

#include <libudev.h>

#include <memory>
#include <mutex>
#include <string_view>

namespace zelo_orbyx::platform::linux_common {

// Any thread: every call into libudev takes it.
std::mutex& udev_lock();

template<auto unref>
struct UdevUnref {
    template<typename T>
    void operator()(T* handle) const
    {
        unref(handle);
    }
};
using UdevHandle = std::unique_ptr<udev, UdevUnref<udev_unref>>;
using EnumerateHandle = std::unique_ptr<udev_enumerate, UdevUnref<udev_enumerate_unref>>;
using DeviceHandle = std::unique_ptr<udev_device, UdevUnref<udev_device_unref>>;
using MonitorHandle = std::unique_ptr<udev_monitor, UdevUnref<udev_monitor_unref>>;

// "linux: <what>: <the system's words for code>".
zo::Error udev_failure(std::string_view what, int code);

}
