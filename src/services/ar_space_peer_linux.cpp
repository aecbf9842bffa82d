#include <services/ar_space_peer.hpp>

#include <utils/os_error.hpp>

#include <sys/socket.h>

#include <cerrno>

namespace zelo_orbyx::services {

zo::Result<uid_t> peer_user_id(int fd)
{
    ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return zo::make_error("cannot read the peer's credentials: " + utils::os_error_display(errno));
    return credentials.uid;
}

}
