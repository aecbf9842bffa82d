#include <platform/sim/socket_os.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace zelo_orbyx::platform::sim {

zo::Result<uint32_t> peer_user_id(int socket)
{
    uid_t user = 0;
    gid_t group = 0;
    if (::getpeereid(socket, &user, &group) != 0)
        return zo::make_error(fmt::format("macos: cannot read the peer's credentials: {}", std::strerror(errno)));
    return static_cast<uint32_t>(user);
}

ssize_t send_without_signal(int socket, char const* data, size_t size)
{
    int const on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
    return ::send(socket, data, size, 0);
}

}
