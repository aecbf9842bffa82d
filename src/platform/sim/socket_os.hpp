#pragma once

// What the control channel needs of the system's sockets beyond POSIX; one file per system.

#include <zo/result.hpp>

#include <cstddef>
#include <cstdint>

#include <sys/types.h>

namespace zelo_orbyx::platform::sim {

// The user id of the process at the other end of a connected Unix-domain socket.
[[nodiscard]] zo::Result<uint32_t> peer_user_id(int socket);

// send() that reports a closed peer as an error instead of raising SIGPIPE.
ssize_t send_without_signal(int socket, char const* data, size_t size);

}
