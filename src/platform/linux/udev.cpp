#include <platform/linux/udev.hpp>

#include <system/os_error.hpp>

#include <fmt/format.h>

namespace zelo_orbyx::platform::linux_common {

std::mutex& udev_lock()
{
    static std::mutex lock;
    return lock;
}

zo::Error udev_failure(std::string_view what, int code) { return zo::make_error(fmt::format("linux: {}: {}", what, zo::os::os_error_display(code))); }

}
