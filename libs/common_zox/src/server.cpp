#include <common_zox/server.hpp>

#include <fmt/format.h>

#include <sys/un.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace common_zox {

zo::Result<std::string> socket_path_in(std::string_view folder)
{
    std::string path(folder);
    if (!path.empty() && !path.ends_with('/'))
        path += '/';
    path += socket_file_name;
    if (path.find('\0') != std::string::npos)
        return zo::make_error("socket path contains a NUL byte");
    // The address holds the path and its terminating NUL.
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        return zo::make_error(fmt::format("socket path is too long for a Unix-domain socket: {}", path));
    return path;
}

zo::Result<std::string> socket_name()
{
    char const* folder = std::getenv(socket_dir_variable);
    if (!folder || !*folder)
        return socket_path_in(default_socket_dir);
    return socket_path_in(folder);
}

zo::Result<void> reset_socket()
{
    auto const path = ZO_TRY(socket_name());
    std::error_code error;
    auto const status = std::filesystem::symlink_status(path, error);
    if (status.type() == std::filesystem::file_type::not_found)
        return {};
    if (error)
        return zo::make_error(fmt::format("{}: {}", path, error.message()));
    if (!std::filesystem::remove(path, error))
        return zo::make_error(fmt::format("{}: {}", path, error ? error.message() : "not removed"));
    std::fputs(fmt::format("INFO: Removed stale socket at {}\n", path).c_str(), stdout);
    std::fflush(stdout);
    return {};
}

}
