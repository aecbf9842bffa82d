#pragma once

// The user id of the process at the other end of a connected Unix-domain socket, one file per
// system: ar_space_peer_linux.cpp (SO_PEERCRED), ar_space_peer_macos.cpp (getpeereid). Internal to
// ar_space_service.

#include <zo/result.hpp>

#include <sys/types.h>

namespace zelo_orbyx::services {

zo::Result<uid_t> peer_user_id(int fd);

}
