#pragma once

// Where the renderer socket lives. The renderer looks for it at "/tmp/zeloorbyx.sock" on every
// platform; the environment variable ZELO_ORBYX_SOCKET_DIR moves the folder so that test runs do not
// collide. Both functions may be called from any thread.

#include <zo/result.hpp>

#include <string>
#include <string_view>

namespace common_zox {

inline constexpr std::string_view socket_file_name = "zeloorbyx.sock";
inline constexpr std::string_view default_socket_dir = "/tmp/";
inline constexpr char const* socket_dir_variable = "ZELO_ORBYX_SOCKET_DIR";

// The socket path inside `folder`; an error when the path holds a NUL byte or is too long for a
// Unix-domain socket address.
zo::Result<std::string> socket_path_in(std::string_view folder);

// The socket path in the folder of ZELO_ORBYX_SOCKET_DIR, or "/tmp/" when it is unset or empty.
zo::Result<std::string> socket_name();

// Removes whatever exists at the socket path and prints "Removed stale socket at <path>" to standard
// output. Nothing there is success without output; a failed removal is an error, without output.
zo::Result<void> reset_socket();

}
