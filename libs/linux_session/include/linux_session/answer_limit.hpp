#pragma once

// Connections to the session bus and the compositor that give up after a time limit. A socket that
// takes the connection and never answers (a stopped or frozen daemon, a compositor that hangs)
// would otherwise hold start-up for ever in GDBus's handshake or in wl_display_roundtrip.
//
// Any thread; each call runs its own main context or Wayland queue and leaves no thread behind.

#include <zo/result.hpp>

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace zo::linux_session {

// How long start-up waits for the session bus or the compositor before it refuses to start.
inline constexpr std::chrono::milliseconds answer_limit { 5000 };

struct ConnectionUnref {
    void operator()(GDBusConnection* connection) const { g_object_unref(connection); }
};
using BusConnection = std::unique_ptr<GDBusConnection, ConnectionUnref>;

// A connection of its own to the session bus of DBUS_SESSION_BUS_ADDRESS, authenticated and
// registered with the bus within `limit`. Unavailable when there is no session bus (no address,
// nothing listening); a failure naming the address when the bus did not answer in time.
[[nodiscard]] zo::Result<BusConnection> connect_session_bus(std::chrono::milliseconds limit);

// The interfaces of the globals the compositor of WAYLAND_DISPLAY offers, read on a connection of
// its own within `limit`. Unavailable when no compositor listens; a failure naming the socket when
// it did not answer in time.
[[nodiscard]] zo::Result<std::vector<std::string>> compositor_globals(std::chrono::milliseconds limit);

// "5 s", "250 ms": a limit as the refusals name it.
std::string limit_text(std::chrono::milliseconds);

}
