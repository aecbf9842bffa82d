#pragma once

// Everything the hub needs of the operating system beyond POSIX, declared once. Each system has one
// implementation file (os_linux.cpp), picked by the build; shared code calls only these. Any thread.

#include <zo/result.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

namespace zo::os {

// ---- Sockets and pipes

// The user id of the process at the other end of a connected Unix-domain socket.
[[nodiscard]] Result<uint32_t> peer_user_id(int socket);

// accept() whose descriptor is close-on-exec and non-blocking from the start, so that no child
// started meanwhile inherits it. -1 with errno set on failure.
int accept_cloexec(int listening_socket);

// A Unix-domain stream socket, close-on-exec and non-blocking from the start. -1 with errno set.
int local_stream_socket();

// A pipe whose two ends are close-on-exec from the start. 0, or -1 with errno set.
int pipe_cloexec(int fds[2]);

// What wakes a thread that waits in poll(): fds[0] to wait on and drain, fds[1] to write eight bytes
// to, both non-blocking and close-on-exec. On Linux one eventfd is both (fds[0] == fds[1]), so that a
// wake costs a single descriptor. 0, or -1 with errno set.
int wake_descriptors(int fds[2]);

// send() that never waits and reports a closed peer as EPIPE instead of raising SIGPIPE.
ssize_t send_no_signal(int socket, void const* data, size_t size);

// ---- Processes

// A close-on-exec descriptor that becomes readable once the child `pid` has ended; the child is
// left for waitpid to reap. -1 with errno set on failure.
int open_exit_descriptor(pid_t pid);

// Starts the program at `path` with `argv` (ending in nullptr) and this process's environment, its
// standard output and error on the given descriptors and no other descriptor above them, whatever
// the rest of the process opened; signals at their defaults and none blocked. Where the system can,
// the child is tied to the calling thread: when that thread ends (with the process, for a thread
// that lives as long as it, however the process ends), the child gets SIGTERM, so it cannot outlive
// its supervisor. 0 with `pid` set, or the errno value of why the program could not start.
int spawn_tied(char const* path, char* const argv[], int stdout_fd, int stderr_fd, pid_t& pid);

// The absolute path of the running executable, with symbolic links resolved.
[[nodiscard]] Result<std::filesystem::path> current_executable_path();

// ---- Files and folders

// When the file was created, where the file system records it; otherwise when it was last
// modified. Nothing when the file cannot be examined.
std::optional<std::chrono::system_clock::time_point> file_creation_time(std::filesystem::path const&);

// The user's application-support directory: on Linux $XDG_DATA_HOME when it is set to an absolute
// path, else $HOME/.local/share. Fails when there is no home folder to start from.
[[nodiscard]] Result<std::filesystem::path> application_support_directory();

// ---- This build

// This build's entry in the maker's versions answer: "linux_" and the CPU architecture the build
// targets, as uname names it ("linux_x86_64", "linux_aarch64").
std::string platform_key();

}
