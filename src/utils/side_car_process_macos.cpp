#include <utils/side_car_process_platform.hpp>

#include <fcntl.h>
#include <sys/event.h>
#include <unistd.h>

#include <cerrno>

// FIXME: this back end has not been compiled yet; the first macOS build has to check it.

namespace zelo_orbyx::utils::platform {

int open_exit_descriptor(pid_t pid)
{
    // A kqueue holding a one-shot NOTE_EXIT filter for the child polls readable once it ends.
    int const queue = kqueue();
    if (queue < 0)
        return -1;
    if (fcntl(queue, F_SETFD, FD_CLOEXEC) != 0) {
        int const error = errno;
        close(queue);
        errno = error;
        return -1;
    }
    struct kevent change;
    EV_SET(&change, pid, EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0, nullptr);
    if (kevent(queue, &change, 1, nullptr, 0, nullptr) != 0) {
        int const error = errno;
        close(queue);
        errno = error;
        return -1;
    }
    return queue;
}

int close_other_descriptors(posix_spawn_file_actions_t* actions)
{
    // Darwin has no "close from" action; closing every descriptor above standard error one by one
    // is bounded by the descriptor limit. A descriptor that is not open makes the action fail, so
    // only the open ones are listed.
    long const limit = sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < limit; ++fd) {
        if (fcntl(fd, F_GETFD) == -1)
            continue;
        if (int const error = posix_spawn_file_actions_addclose(actions, fd))
            return error;
    }
    return 0;
}

}
