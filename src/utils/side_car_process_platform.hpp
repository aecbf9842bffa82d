#pragma once

// The parts of launching and watching a process that differ between systems, one file per system:
// side_car_process_linux.cpp. Internal to side_car_process.

#include <spawn.h>
#include <sys/types.h>

namespace zelo_orbyx::utils::platform {

// A close-on-exec descriptor that becomes readable once the child `pid` has ended; the child is
// left for waitpid to reap. -1 with errno set on failure.
int open_exit_descriptor(pid_t pid);

// Makes the spawned child close every descriptor above standard error before it runs, so it keeps
// only the pipes it was given whatever the rest of the process opened. 0, or an errno value.
int close_other_descriptors(posix_spawn_file_actions_t* actions);

}
