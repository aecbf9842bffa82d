#include <utils/side_car_process_platform.hpp>

#include <sys/syscall.h>
#include <unistd.h>

namespace zelo_orbyx::utils::platform {

int open_exit_descriptor(pid_t pid)
{
    // A pidfd is close-on-exec from the start and polls readable when the process ends (Linux 5.3).
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int close_other_descriptors(posix_spawn_file_actions_t* actions)
{
    return posix_spawn_file_actions_addclosefrom_np(actions, 3);
}

}
