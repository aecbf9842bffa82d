// What a Linux session offers, for the choice of back end (back_end.hpp). The bus and the compositor are asked only
// when the choice depends on them: nothing named in ZELO_ORBYX_PLATFORM, and a Wayland session.

#include <platform/back_end.hpp>

#include <zo/log.hpp>

#include <linux_session/answer_limit.hpp>

#include <fmt/format.h>

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace zelo_orbyx::platform {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::platform::linux";

std::string environment(char const* name)
{
    char const* value = std::getenv(name);
    return value ? value : "";
}

// Nothing when the session has no bus to ask; refused when the bus took the connection and did not
// answer within the limit, since a desktop whose bus is stuck would hang every back end after it.
zo::Result<bool> name_has_owner_on_session_bus(char const* name, std::chrono::milliseconds limit)
{
    auto bus = zo::linux_session::connect_session_bus(limit);
    if (!bus) {
        if (!bus.error().unavailable())
            return bus.error();
        zo::log::debug(log_target, "No session bus to look for {} on: {}", name, bus.error().message);
        return false;
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus->get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, static_cast<int>(limit.count()), nullptr, &error);
    g_dbus_connection_close_sync(bus->get(), nullptr, nullptr);
    if (!reply) {
        bool const late = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
        std::string const why = error ? error->message : "unknown error";
        g_clear_error(&error);
        if (late)
            return zo::make_error(fmt::format("dbus: the session bus did not say within {} whether {} has an owner", zo::linux_session::limit_text(limit), name));
        zo::log::debug(log_target, "The session bus did not say whether {} has an owner: {}", name, why);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

// A connection of its own, closed again at once: GTK's comes later and is not ours to read.
zo::Result<bool> compositor_offers_kwin_output_devices(std::chrono::milliseconds limit)
{
    auto globals = zo::linux_session::compositor_globals(limit);
    if (!globals) {
        if (!globals.error().unavailable())
            return globals.error();
        zo::log::debug(log_target, "No compositor to ask for KWin's output devices: {}", globals.error().message);
        return false;
    }
    return std::ranges::find(*globals, "kde_output_device_v2") != globals->end();
}

}

zo::Result<Session> probe_session(std::chrono::milliseconds limit)
{
    Session session {
        .asked = environment("ZELO_ORBYX_PLATFORM"),
        .session_type = environment("XDG_SESSION_TYPE"),
        .display = environment("DISPLAY"),
        .wayland_display = environment("WAYLAND_DISPLAY"),
    };
    bool const picking = session.asked.empty() || session.asked == "linux";
    if (picking && (session.session_type == "wayland" || !session.wayland_display.empty())) {
        session.mutter_display_config = ZO_TRY(name_has_owner_on_session_bus("org.gnome.Mutter.DisplayConfig", limit));
        if (!session.mutter_display_config)
            session.kwin_output_devices = ZO_TRY(compositor_offers_kwin_output_devices(limit));
    }
    return session;
}

}
