// What a Linux session offers, for the choice of back end. The bus and the compositor are asked only
// when the choice depends on them: nothing named in ZELO_ORBYX_PLATFORM, and a Wayland session.

#include <platform/back_end.hpp>

#include <zo/log.hpp>

#include <gio/gio.h>
#include <wayland-client.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace zelo_orbyx::platform {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::platform::linux";

std::string environment(char const* name)
{
    char const* value = std::getenv(name);
    return value ? value : "";
}

bool name_has_owner_on_session_bus(char const* name)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        zo::log::debug(log_target, "No session bus to look for {} on: {}", name, error ? error->message : "unknown error");
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        zo::log::debug(log_target, "The session bus did not say whether {} has an owner: {}", name, error ? error->message : "unknown error");
        g_clear_error(&error);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

void on_global(void* data, wl_registry*, uint32_t, char const* interface, uint32_t)
{
    if (std::strcmp(interface, "kde_output_device_v2") == 0)
        *static_cast<bool*>(data) = true;
}
void on_global_remove(void*, wl_registry*, uint32_t) { }
wl_registry_listener const registry_listener { on_global, on_global_remove };

// A connection of its own, closed again at once: GTK's comes later and is not ours to read.
bool compositor_offers_kwin_output_devices()
{
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return false;
    bool offered = false;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, &offered);
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return offered;
}

}

Session probe_session()
{
    Session session {
        .asked = environment("ZELO_ORBYX_PLATFORM"),
        .session_type = environment("XDG_SESSION_TYPE"),
        .display = environment("DISPLAY"),
        .wayland_display = environment("WAYLAND_DISPLAY"),
    };
    bool const picking = session.asked.empty() || session.asked == "linux";
    if (picking && (session.session_type == "wayland" || !session.wayland_display.empty())) {
        session.mutter_display_config = name_has_owner_on_session_bus("org.gnome.Mutter.DisplayConfig");
        session.kwin_output_devices = !session.mutter_display_config && compositor_offers_kwin_output_devices();
    }
    return session;
}

}
