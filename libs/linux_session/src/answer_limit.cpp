#include <linux_session/answer_limit.hpp>

#include <fmt/format.h>

#include <wayland-client.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <poll.h>

namespace zo::linux_session {

namespace {

std::string take_message(GError* error)
{
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

struct Attempt {
    bool done { false };
    // Set when the call stopped waiting: the attempt then frees itself if it ever completes.
    bool abandoned { false };
    GDBusConnection* connection { nullptr };
    GError* error { nullptr };
};

void on_connected(GObject*, GAsyncResult* result, gpointer data)
{
    auto* attempt = static_cast<Attempt*>(data);
    attempt->connection = g_dbus_connection_new_for_address_finish(result, &attempt->error);
    attempt->done = true;
    if (attempt->abandoned) {
        if (attempt->connection)
            g_object_unref(attempt->connection);
        g_clear_error(&attempt->error);
        delete attempt;
    }
}

// Iterates `context` until `done` holds or `limit` has passed; true when it holds.
template<typename Done>
bool iterate_until(GMainContext* context, std::chrono::milliseconds limit, Done done)
{
    bool late = false;
    GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &late, nullptr);
    g_source_attach(timer, context);
    while (!done() && !late)
        g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    return done();
}

std::string wayland_socket_name()
{
    char const* name = std::getenv("WAYLAND_DISPLAY");
    return name && *name ? name : "wayland-0";
}

struct Globals {
    std::vector<std::string> interfaces;
    bool done { false };
};

void on_global(void* data, wl_registry*, uint32_t, char const* interface, uint32_t)
{
    static_cast<Globals*>(data)->interfaces.emplace_back(interface);
}
void on_global_remove(void*, wl_registry*, uint32_t) { }
wl_registry_listener const registry_listener { on_global, on_global_remove };

void on_synced(void* data, wl_callback*, uint32_t) { static_cast<Globals*>(data)->done = true; }
wl_callback_listener const sync_listener { on_synced };

}

std::string limit_text(std::chrono::milliseconds limit)
{
    if (limit.count() % 1000 == 0)
        return fmt::format("{} s", limit.count() / 1000);
    return fmt::format("{} ms", limit.count());
}

zo::Result<BusConnection> connect_session_bus(std::chrono::milliseconds limit)
{
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address)
        return zo::make_unavailable(fmt::format("dbus: no session bus: {}", take_message(error)));
    std::string const where = address;

    // The handshake runs on GIO's worker; its answer comes to this context, which only this call runs.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    auto* attempt = new Attempt;
    g_dbus_connection_new_for_address(address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION), nullptr, cancellable,
        on_connected, attempt);
    g_free(address);
    bool const answered = iterate_until(context, limit, [attempt] { return attempt->done; });
    if (!answered) {
        g_cancellable_cancel(cancellable);
        // The cancelled handshake ends at once unless GIO's worker is stuck elsewhere; it is not waited
        // for beyond a moment.
        iterate_until(context, std::chrono::milliseconds(500), [attempt] { return attempt->done; });
    }
    g_main_context_pop_thread_default(context);
    g_object_unref(cancellable);

    zo::Result<BusConnection> outcome = zo::make_error("");
    if (!attempt->done) {
        attempt->abandoned = true;
        outcome = zo::make_error(fmt::format("dbus: the session bus at {} did not answer within {}", where, limit_text(limit)));
    } else {
        if (attempt->connection)
            outcome = BusConnection(attempt->connection);
        else if (!answered)
            outcome = zo::make_error(fmt::format("dbus: the session bus at {} did not answer within {}", where, limit_text(limit)));
        else
            outcome = zo::make_unavailable(fmt::format("dbus: cannot connect to the session bus at {}: {}", where, take_message(std::exchange(attempt->error, nullptr))));
        g_clear_error(&attempt->error);
        delete attempt;
    }
    g_main_context_unref(context);
    return outcome;
}

zo::Result<std::vector<std::string>> compositor_globals(std::chrono::milliseconds limit)
{
    auto const name = wayland_socket_name();
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return zo::make_unavailable(fmt::format("wayland: no compositor at {}: {}", name, std::strerror(errno)));
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, &globals);
    // Answered after every global the registry announces.
    wl_callback* synced = wl_display_sync(display);
    wl_callback_add_listener(synced, &sync_listener, &globals);

    auto const deadline = std::chrono::steady_clock::now() + limit;
    std::optional<zo::Error> failed;
    while (!globals.done && !failed) {
        while (wl_display_prepare_read(display) != 0)
            wl_display_dispatch_pending(display);
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            failed = zo::make_error(fmt::format("wayland: the compositor at {} closed the connection: {}", name, std::strerror(errno)));
            break;
        }
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready { .fd = wl_display_get_fd(display), .events = POLLIN, .revents = 0 };
        int const polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count()) + 1) : 0;
        if (polled <= 0) {
            wl_display_cancel_read(display);
            if (polled < 0 && errno == EINTR)
                continue;
            failed = zo::make_error(fmt::format("wayland: the compositor at {} did not answer within {}", name, limit_text(limit)));
            break;
        }
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
            failed = zo::make_error(fmt::format("wayland: the compositor at {} closed the connection: {}", name, std::strerror(errno)));
    }
    wl_callback_destroy(synced);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    if (failed)
        return *failed;
    return std::move(globals.interfaces);
}

}
