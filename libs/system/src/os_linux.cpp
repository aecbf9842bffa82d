#include <system/os.hpp>
#include <system/os_error.hpp>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace zo::os {

Result<uint32_t> peer_user_id(int socket)
{
    ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return make_error("linux: cannot read the peer's credentials: " + os_error_display(errno));
    return static_cast<uint32_t>(credentials.uid);
}

int accept_cloexec(int listening_socket) { return ::accept4(listening_socket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK); }

int local_stream_socket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); }

int pipe_cloexec(int fds[2]) { return ::pipe2(fds, O_CLOEXEC); }

int wake_descriptors(int fds[2])
{
    int const fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        return -1;
    fds[0] = fds[1] = fd;
    return 0;
}

ssize_t send_no_signal(int socket, void const* data, size_t size) { return ::send(socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT); }

int open_exit_descriptor(pid_t pid)
{
    // A pidfd is close-on-exec from the start and polls readable when the process ends (Linux 5.3).
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int spawn_tied(char const* path, char* const argv[], int stdout_fd, int stderr_fd, pid_t& pid)
{
    // exec's failure comes back through this pipe; a pipe closed by a successful exec says it ran.
    // (Not through the borrowed memory: under ThreadSanitizer vfork is a plain fork.)
    int failure[2];
    if (::pipe2(failure, O_CLOEXEC) != 0)
        return errno;
    // vfork: the child borrows this process's memory until it execs, as posix_spawn does, so a large
    // hub starts its renderer as fast as a small one. No handler of ours may run in the child on
    // the borrowed stack: every signal is blocked around the call, and the child resets them all.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t const parent = ::getpid();
    pid_t const child = ::vfork();
    if (child == 0) {
        // Only system calls from here to exec.
        int error = 0;
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            error = ESRCH;
        else if (::dup2(stdout_fd, STDOUT_FILENO) < 0 || ::dup2(stderr_fd, STDERR_FILENO) < 0)
            error = errno;
        if (error == 0) {
            struct sigaction defaults {};
            defaults.sa_handler = SIG_DFL;
            for (int signal = 1; signal < NSIG; ++signal)
                ::sigaction(signal, &defaults, nullptr);
            // Older kernels lack close_range; then one by one, as far as descriptors go in practice.
            // The failure pipe stays: it closes itself at exec.
            if (::syscall(SYS_close_range, 3, failure[1] - 1, 0) != 0) {
                for (int fd = 3; fd < failure[1]; ++fd)
                    ::close(fd);
            }
            if (::syscall(SYS_close_range, failure[1] + 1, ~0U, 0) != 0) {
                for (int fd = failure[1] + 1; fd < 65536; ++fd)
                    ::close(fd);
            }
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execve(path, argv, environ);
            error = errno;
        }
        while (::write(failure[1], &error, sizeof error) < 0 && errno == EINTR) { }
        ::_exit(127);
    }
    int const spawn_error = child < 0 ? errno : 0;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(failure[1]);
    if (child < 0) {
        ::close(failure[0]);
        return spawn_error;
    }
    int error = 0;
    ssize_t got = 0;
    while ((got = ::read(failure[0], &error, sizeof error)) < 0 && errno == EINTR) { }
    ::close(failure[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) { }
        return error;
    }
    pid = child;
    return 0;
}

Result<std::filesystem::path> current_executable_path()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return make_error("linux: cannot read /proc/self/exe: " + error.message());
    return path;
}

namespace {

std::chrono::system_clock::time_point to_time_point(int64_t seconds, int64_t nanoseconds)
{
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds)));
}

// A relative value would depend on the working directory, so it counts as unset, as the XDG base
// directory rules ask.
std::optional<std::filesystem::path> absolute_variable(char const* name)
{
    char const* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    std::filesystem::path path(value);
    if (!path.is_absolute())
        return std::nullopt;
    return path;
}

}

std::optional<std::chrono::system_clock::time_point> file_creation_time(std::filesystem::path const& path)
{
    // Birth times come only through statx, and only from file systems that keep them.
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &info) == 0) {
        if (info.stx_mask & STATX_BTIME)
            return to_time_point(info.stx_btime.tv_sec, info.stx_btime.tv_nsec);
        if (info.stx_mask & STATX_MTIME)
            return to_time_point(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
    }
    struct stat fallback {};
    if (::stat(path.c_str(), &fallback) != 0)
        return std::nullopt;
    return to_time_point(fallback.st_mtim.tv_sec, fallback.st_mtim.tv_nsec);
}

Result<std::filesystem::path> application_support_directory()
{
    if (auto data_home = absolute_variable("XDG_DATA_HOME"))
        return *data_home;
    if (auto home = absolute_variable("HOME"))
        return *home / ".local" / "share";
    return make_error("linux: no home folder (HOME is not set to an absolute path)");
}

std::string platform_key()
{
    // The architecture the build targets, named as uname -m names it.
#if defined(__x86_64__)
    constexpr std::string_view architecture = "x86_64";
#elif defined(__aarch64__)
    constexpr std::string_view architecture = "aarch64";
#elif defined(__arm__)
    constexpr std::string_view architecture = "arm";
#elif defined(__i386__)
    constexpr std::string_view architecture = "i686";
#elif defined(__riscv) && __riscv_xlen == 64
    constexpr std::string_view architecture = "riscv64";
#else
#    error "Name this architecture for the update checker's platform key"
#endif
    return std::string("linux_") + std::string(architecture);
}

}
