#pragma once

// The GNOME back end's line to Mutter: a D-Bus connection of its own to the session bus, and a thread
// with a GLib main context of its own on which the connection's signals arrive. The connection is
// private (not GIO's shared session bus) because Mutter ties every ScreenCast session to the
// connection that made it: when this connection closes, or the process dies, Mutter ends the
// sessions and their virtual monitors go with them.
//
// Threads: every member may be called from any thread. Signal handlers run on the bus thread; they
// hand their work over and never block.

#include <platform/platform.hpp>

#include <zo/result.hpp>

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zelo_orbyx::platform::gnome {

inline constexpr std::string_view back_end_name = "gnome";

inline constexpr char const* display_config_name = "org.gnome.Mutter.DisplayConfig";
inline constexpr char const* display_config_path = "/org/gnome/Mutter/DisplayConfig";
inline constexpr char const* screen_cast_name = "org.gnome.Mutter.ScreenCast";
inline constexpr char const* screen_cast_path = "/org/gnome/Mutter/ScreenCast";

// Owns one reference of a GVariant.
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

class MutterBus {
public:
    // Connects to the session bus of DBUS_SESSION_BUS_ADDRESS and starts the bus thread. Fails with
    // "gnome: ..." when there is no session bus.
    [[nodiscard]] static zo::Result<std::shared_ptr<MutterBus>> create();
    // Closes the connection (Mutter ends the sessions it made) and stops the thread.
    ~MutterBus();
    MutterBus(MutterBus const&) = delete;
    MutterBus& operator=(MutterBus const&) = delete;

    // Calls a method and waits for the reply. `arguments` is consumed when floating. A D-Bus error
    // comes back as its message without GDBus's "GDBus.Error:<name>: " prefix.
    [[nodiscard]] zo::Result<Variant> call(char const* destination, std::string const& path, char const* interface, char const* method,
        GVariant* arguments, char const* reply_type, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // True when a program owns `name` on the bus.
    bool has_owner(char const* name);

    // Runs `on_signal(parameters)` on the bus thread for each signal of that name from `sender`'s
    // owner at `path` (any path when empty), until the registration goes.
    [[nodiscard]] Registration subscribe(
        char const* sender, char const* interface, char const* member, std::string const& path, std::function<void(GVariant*)> on_signal);

    // Closes the connection at once, as a killed process would; later calls fail. For tests and for
    // the end of the platform.
    void close();

    struct State;

private:
    explicit MutterBus(std::unique_ptr<State>);
    std::unique_ptr<State> m_state;
};

}
