#pragma once

// libudev sets up process-wide state on first use without a lock of its own, so two of the back end's
// threads starting to use it together race on it (the USB watch and the middle-button watch may
// start at the same moment): every call into libudev, from any thread, takes this lock.

#include <mutex>

namespace zelo_orbyx::platform::linux_common {

std::mutex& udev_lock();

}
