#include <utils/file_times.hpp>

#include <fcntl.h>
#include <sys/stat.h>

namespace zelo_orbyx::utils {

namespace {

std::chrono::system_clock::time_point to_time_point(int64_t seconds, int64_t nanoseconds)
{
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds)));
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

}
