#include <services/ar_space_peer.hpp>

#include <utils/os_error.hpp>

#include <unistd.h>

#include <cerrno>

namespace zelo_orbyx::services {

zo::Result<uid_t> peer_user_id(int fd)
{
    uid_t user = 0;
    gid_t group = 0;
    if (::getpeereid(fd, &user, &group) != 0)
        return zo::make_error("cannot read the peer's credentials: " + utils::os_error_display(errno));
    return user;
}

}
