#include <utils/file_times.hpp>

#include <sys/stat.h>

namespace zelo_orbyx::utils {

std::optional<std::chrono::system_clock::time_point> file_creation_time(std::filesystem::path const& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    auto const since_epoch = std::chrono::seconds(info.st_birthtimespec.tv_sec) + std::chrono::nanoseconds(info.st_birthtimespec.tv_nsec);
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

}
