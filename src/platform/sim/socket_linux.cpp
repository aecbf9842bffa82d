#include <platform/sim/socket_os.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>

namespace zelo_orbyx::platform::sim {

zo::Result<uint32_t> peer_user_id(int socket)
{
    ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return zo::make_error(fmt::format("linux: cannot read the peer's credentials: {}", std::strerror(errno)));
    return static_cast<uint32_t>(credentials.uid);
}

ssize_t send_without_signal(int socket, char const* data, size_t size) { return ::send(socket, data, size, MSG_NOSIGNAL); }

}
