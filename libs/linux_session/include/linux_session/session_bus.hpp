#pragma once

// A line of its own to the session bus, for the back ends that speak to their desktop over D-Bus: a
// private connection (not GIO's shared one) and a thread with a GLib main context of its own, on
// which the connection's signals arrive. Private because a desktop may tie what a program asked for
// to the connection that asked: Mutter ends the ScreenCast sessions of a connection that closes, so a
// killed hub leaves no monitor behind.
//
// Threads: every member may be called from any thread. Signal handlers run on the bus thread; they
// hand their work over and never block.

#include <linux_session/answer_limit.hpp>
#include <zo/registration.hpp>

#include <zo/result.hpp>

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zo::linux_session {

// Owns one reference of a GVariant.
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

class SessionBus {
public:
    // Connects to the session bus of DBUS_SESSION_BUS_ADDRESS and starts the bus thread. Fails with
    // "dbus: ..." when there is no session bus, or when it has not answered within `limit`.
    [[nodiscard]] static zo::Result<std::shared_ptr<SessionBus>> create(std::chrono::milliseconds limit = answer_limit);
    // Closes the connection (what the desktop tied to it ends) and stops the thread.
    ~SessionBus();
    SessionBus(SessionBus const&) = delete;
    SessionBus& operator=(SessionBus const&) = delete;

    // Calls a method and waits for the reply. `arguments` is consumed when floating. A D-Bus error
    // comes back as its message without GDBus's "GDBus.Error:<name>: " prefix.
    [[nodiscard]] zo::Result<Variant> call(char const* destination, std::string const& path, char const* interface, char const* method,
        GVariant* arguments, char const* reply_type, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // As call, without waiting: `on_reply` runs on the bus thread with the reply or the error.
    void call_async(char const* destination, std::string const& path, char const* interface, char const* method, GVariant* arguments,
        char const* reply_type, std::function<void(zo::Result<Variant>)> on_reply, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Sends a method call and asks for no reply, so nothing waits for a program that does not answer.
    void send(char const* destination, std::string const& path, char const* interface, char const* method, GVariant* arguments);

    // True when a program owns `name` on the bus.
    bool has_owner(char const* name);

    // Runs `on_change(owner)` on the bus thread with the unique name of `name`'s owner once it is
    // known and whenever another program takes it, and with nothing when it has none, until the
    // registration goes.
    [[nodiscard]] Registration watch_name(char const* name, std::function<void(std::optional<std::string> owner)> on_change);

    // Runs `on_signal(parameters)` on the bus thread for each signal of that name from `sender`'s
    // owner at `path` (any path when empty), until the registration goes.
    [[nodiscard]] Registration subscribe(
        char const* sender, char const* interface, char const* member, std::string const& path, std::function<void(GVariant*)> on_signal);

    // Closes the connection at once, as a killed process would; later calls fail. For tests and for
    // the end of the platform.
    void close();

    struct State;

private:
    explicit SessionBus(std::unique_ptr<State>);
    std::unique_ptr<State> m_state;
};

}
