/*
 * Turns errno values, error codes and wait statuses into readable text. error_debug and
 * error_display pass codes of the system categories on to the errno functions, and format other
 * codes with their category's name, since the same number means something else there.
 */
#include <system/os_error.hpp>

#include <zo/debug_text.hpp>

#include <asio/error.hpp>

#include <fmt/format.h>

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace zo::os {

namespace {

std::string system_message(int code)
{
    // The text is copied into the returned string before this local buffer goes away.
    char buffer[256];
    // The GNU strerror_r returns the message, which may or may not be the buffer.
    return strerror_r(code, buffer, sizeof buffer);
}

// Asio reports errno values in a category of its own.
bool is_system(std::error_code error)
{
    // Categories are compared by identity, so each one that carries errno values has to be listed.
    return error.category() == std::system_category() || error.category() == std::generic_category()
        || error.category() == asio::system_category();
}

}

std::string_view os_error_kind(int code)
{
    switch (code) {
    case ENOENT:
        return "NotFound";
    case EPERM:
    case EACCES:
        return "PermissionDenied";
    case ECONNREFUSED:
        return "ConnectionRefused";
    case ECONNRESET:
        return "ConnectionReset";
    case ECONNABORTED:
        return "ConnectionAborted";
    case ENOTCONN:
        return "NotConnected";
    case EADDRINUSE:
        return "AddrInUse";
    case EADDRNOTAVAIL:
        return "AddrNotAvailable";
    case EPIPE:
        return "BrokenPipe";
    case EEXIST:
        return "AlreadyExists";
    // On Linux EWOULDBLOCK has the same value, so a second label for it would not compile.
    case EAGAIN:
        return "WouldBlock";
    case EINVAL:
        return "InvalidInput";
    case ETIMEDOUT:
        return "TimedOut";
    case EINTR:
        return "Interrupted";
    case ENOSYS:
    case EOPNOTSUPP:
        return "Unsupported";
    case ENOMEM:
        return "OutOfMemory";
    case ENOTDIR:
        return "NotADirectory";
    case EISDIR:
        return "IsADirectory";
    case EROFS:
        return "ReadOnlyFilesystem";
    case ENOSPC:
        return "StorageFull";
    case ETXTBSY:
        return "ExecutableFileBusy";
    case E2BIG:
        return "ArgumentListTooLong";
    case ENAMETOOLONG:
        return "InvalidFilename";
    case ELOOP:
        return "FilesystemLoop";
    case ENOEXEC:
        return "InvalidData";
    default:
        return "Uncategorized";
    }
}

std::string os_error_debug(int code)
{
    return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", code, os_error_kind(code),
        zo::debug_quoted(system_message(code)));
}

std::string os_error_display(int code) { return fmt::format("{} (os error {})", system_message(code), code); }

std::string error_debug(std::error_code error)
{
    if (is_system(error))
        return os_error_debug(error.value());
    return fmt::format("Custom {{ category: {}, code: {}, message: {} }}", zo::debug_quoted(error.category().name()),
        error.value(), zo::debug_quoted(error.message()));
}

std::string error_display(std::error_code error)
{
    if (is_system(error))
        return os_error_display(error.value());
    // Asio's end of stream is value 2 of its own category and reads "End of file (asio.misc error
    // 2)"; taken as errno 2 it would say that a file was not found.
    return fmt::format("{} ({} error {})", error.message(), error.category().name(), error.value());
}

// Status 0x300 gives "exit status: 3"; 0x8b is signal 11 plus the core flag 0x80 and gives
// "signal: 11 (SIGSEGV) (core dumped)".
std::string wait_status_text(int status)
{
    if (WIFEXITED(status))
        return fmt::format("exit status: {}", WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        int const signal = WTERMSIG(status);
        // Null for a number without a name, such as a real-time signal; the text then has the
        // number alone.
        char const* name = sigabbrev_np(signal);
        return fmt::format("signal: {}{}{}", signal, name ? fmt::format(" (SIG{})", name) : std::string(),
            WCOREDUMP(status) ? " (core dumped)" : "");
    }
    // Reached for a stopped or continued child, which waitpid reports only when asked with
    // WUNTRACED or WCONTINUED.
    return fmt::format("unrecognised wait status: {} {:#x}", status, status);
}

}
