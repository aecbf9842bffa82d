#include <platform/linux/udev_lock.hpp>

namespace zelo_orbyx::platform::linux_common {

std::mutex& udev_lock()
{
    static std::mutex lock;
    return lock;
}

}
