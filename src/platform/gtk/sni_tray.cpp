#include <platform/gtk/gtk_desktop.hpp>
#include <platform/gtk/sni_tray.hpp>

#include <zo/log.hpp>

#include <fmt/format.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace zelo_orbyx::platform::gtk {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::platform::gtk";

constexpr char const* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr char const* watcher_path = "/StatusNotifierWatcher";
constexpr char const* item_interface = "org.kde.StatusNotifierItem";
constexpr char const* item_path = "/StatusNotifierItem";

// A watcher that takes longer than this to answer is taken as refusing, so that the icon still
// shows, as a GtkStatusIcon.
constexpr int register_timeout_ms = 5000;

// What panels read and call. The hub has one icon and no menu of its own: ContextMenu goes to the
// hub as a right click. The attention and overlay icons are served empty because some panels read
// every property and give up on an item that lacks one.
constexpr char const* item_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* item_interface_info()
{
    static GDBusNodeInfo* const node = [] {
        GError* error = nullptr;
        auto* parsed = g_dbus_node_info_new_for_xml(item_xml, &error);
        if (!parsed)
            g_error("The tray item's interface does not parse: %s", error->message);
        return parsed;
    }();
    return node->interfaces[0];
}

std::string take_message(GError* error)
{
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return message;
}

// Panels take ARGB32 in network byte order: alpha, red, green, blue, not premultiplied.
GVariant* pixmaps(TrayIcon const* icon)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    if (icon) {
        std::string argb(icon->rgba.size(), '\0');
        for (size_t i = 0; i + 3 < icon->rgba.size(); i += 4) {
            argb[i] = static_cast<char>(icon->rgba[i + 3]);
            argb[i + 1] = static_cast<char>(icon->rgba[i]);
            argb[i + 2] = static_cast<char>(icon->rgba[i + 1]);
            argb[i + 3] = static_cast<char>(icon->rgba[i + 2]);
        }
        g_variant_builder_add(&builder, "(ii@ay)", static_cast<gint32>(icon->width), static_cast<gint32>(icon->height),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
    }
    return g_variant_builder_end(&builder);
}

using Handler = std::function<void(TrayEvent)>;

class StatusNotifierTray final : public SessionTray, public std::enable_shared_from_this<StatusNotifierTray> {
public:
    StatusNotifierTray(zo::runtime::Executor& ui, WithoutWatcher without_watcher)
        : m_ui(ui)
        , m_without_watcher(std::move(without_watcher))
        , m_handler(std::make_shared<Handler>())
        , m_cancellable(g_cancellable_new())
    {
    }

    ~StatusNotifierTray() override
    {
        g_cancellable_cancel(m_cancellable);
        g_object_unref(m_cancellable);
        if (m_watch)
            g_bus_unwatch_name(m_watch);
        if (m_own)
            g_bus_unown_name(m_own);
        if (m_object)
            g_dbus_connection_unregister_object(m_bus, m_object);
        // The connection is the tray's own, so closing it takes the item off the bus at once, also
        // for a watcher that missed the name being released.
        if (m_bus) {
            g_dbus_connection_close(m_bus, nullptr, nullptr, nullptr);
            g_object_unref(m_bus);
        }
    }

    void set_event_handler(Handler handler) override
    {
        m_handler = std::make_shared<Handler>(std::move(handler));
        if (m_status_icon)
            m_status_icon->set_event_handler(*m_handler);
    }

    TrayHost host() const override { return m_host; }

    std::optional<zo::Error> unavailable() const override
    {
        if (m_without_watcher.no_icon_because.empty())
            return std::nullopt;
        // The first page is drawn before the bus has answered the icon's own questions, and only
        // once: until then the bus is asked here, briefly.
        bool const none = m_host == TrayHost::None || (m_host == TrayHost::Undecided && !watcher_on_bus());
        if (!none)
            return std::nullopt;
        return zo::make_unavailable(m_without_watcher.no_icon_because);
    }

protected:
    zo::Result<void> do_create_icon(TrayIcon icon) override
    {
        m_icon = std::move(icon);
        switch (m_host) {
        case TrayHost::StatusIcon:
            return m_status_icon->create_icon(*m_icon);
        case TrayHost::StatusNotifierItem:
            if (m_bus)
                g_dbus_connection_emit_signal(m_bus, nullptr, item_path, item_interface, "NewIcon", nullptr, nullptr);
            return {};
        case TrayHost::None:
            return {};
        case TrayHost::Undecided:
            break;
        }
        if (m_started)
            return {};
        m_started = true;
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, m_cancellable, &error);
        if (!address)
            return show_status_icon(zo::log::Level::Info, fmt::format("there is no session bus ({})", take_message(error)));
        // A connection of its own rather than the process's shared one: the item's object path is
        // then the tray's alone, and closing it releases everything the tray put on the bus.
        g_dbus_connection_new_for_address(address,
            static_cast<GDBusConnectionFlags>(
                G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, m_cancellable, on_connected, ticket());
        g_free(address);
        return {};
    }

private:
    using Ticket = std::weak_ptr<StatusNotifierTray>;

    static bool watcher_on_bus()
    {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus)
            return false;
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", watcher_name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
        gboolean owned = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        g_object_unref(bus);
        return owned;
    }

    // GDBus may run a callback after the call that cancels it has returned (it queues them on the
    // main context), so callbacks get a weak reference, never `this`.
    gpointer ticket() { return new Ticket(weak_from_this()); }
    static void drop_ticket(gpointer data) { delete static_cast<Ticket*>(data); }
    static std::shared_ptr<StatusNotifierTray> holder(gpointer data) { return static_cast<Ticket*>(data)->lock(); }

    struct RegisterCall {
        Ticket tray;
        uint64_t generation;
    };

    static void on_connected(GObject*, GAsyncResult* result, gpointer data)
    {
        std::unique_ptr<Ticket> ticket(static_cast<Ticket*>(data));
        GError* error = nullptr;
        auto* bus = g_dbus_connection_new_for_address_finish(result, &error);
        auto self = ticket->lock();
        if (!self) {
            g_clear_error(&error);
            if (bus) {
                g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
                g_object_unref(bus);
            }
            return;
        }
        if (!bus) {
            self->show_status_icon_later(
                zo::log::Level::Warn, fmt::format("the session bus could not be reached ({})", take_message(error)));
            return;
        }
        self->m_bus = bus;
        self->m_watch = g_bus_watch_name_on_connection(
            bus, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared, on_watcher_vanished, self->ticket(), drop_ticket);
    }

    static void on_watcher_appeared(GDBusConnection*, gchar const*, gchar const* owner, gpointer data)
    {
        if (auto self = holder(data)) {
            self->m_watcher = owner;
            self->offer_item();
        }
    }

    static void on_watcher_vanished(GDBusConnection* connection, gchar const*, gpointer data)
    {
        auto self = holder(data);
        if (!self)
            return;
        self->m_watcher.clear();
        ++self->m_generation;
        if (!connection)
            self->show_status_icon_later(zo::log::Level::Warn, "the session bus closed the connection");
        else if (self->m_host == TrayHost::Undecided)
            self->show_status_icon_later(zo::log::Level::Info, "the session bus has no StatusNotifierWatcher");
        else if (self->m_host == TrayHost::StatusNotifierItem)
            zo::log::debug(log_target, "The StatusNotifierWatcher left the session bus; the tray item waits for the next one");
    }

    // Exports the item, owns its bus name and, once the name is owned, registers it.
    void offer_item()
    {
        if (!m_object) {
            static GDBusInterfaceVTable const vtable { on_method_call, on_get_property, nullptr, {} };
            GError* error = nullptr;
            m_object = g_dbus_connection_register_object(m_bus, item_path, item_interface_info(), &vtable, ticket(), drop_ticket, &error);
            if (!m_object) {
                show_status_icon_later(
                    zo::log::Level::Warn, fmt::format("the tray item could not be put on the session bus ({})", take_message(error)));
                return;
            }
        }
        if (m_name_lost) {
            g_bus_unown_name(m_own);
            m_own = 0;
            m_name_lost = false;
        }
        if (!m_own) {
            // The protocol's name for an item: unique per process and per item within it. UI thread only.
            static unsigned items_made = 0;
            m_bus_name = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), ++items_made);
            m_own = g_bus_own_name_on_connection(
                m_bus, m_bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_name_acquired, on_name_lost, ticket(), drop_ticket);
            return;
        }
        if (m_name_owned)
            register_item();
    }

    static void on_name_acquired(GDBusConnection*, gchar const*, gpointer data)
    {
        auto self = holder(data);
        if (!self)
            return;
        self->m_name_owned = true;
        if (!self->m_watcher.empty())
            self->register_item();
    }

    static void on_name_lost(GDBusConnection*, gchar const* name, gpointer data)
    {
        auto self = holder(data);
        if (!self)
            return;
        self->m_name_owned = false;
        self->m_name_lost = true;
        ++self->m_generation;
        self->show_status_icon_later(zo::log::Level::Warn, fmt::format("the bus name {} could not be owned", name));
    }

    void register_item()
    {
        g_dbus_connection_call(m_bus, m_watcher.c_str(), watcher_path, watcher_name, "RegisterStatusNotifierItem",
            g_variant_new("(s)", m_bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, register_timeout_ms, m_cancellable,
            on_registered, new RegisterCall { weak_from_this(), m_generation });
    }

    static void on_registered(GObject* source, GAsyncResult* result, gpointer data)
    {
        std::unique_ptr<RegisterCall> call(static_cast<RegisterCall*>(data));
        GError* error = nullptr;
        if (auto* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error))
            g_variant_unref(reply);
        auto self = call->tray.lock();
        // A reply to a watcher that has gone since, or to a name given up since, decides nothing.
        if (!self || call->generation != self->m_generation) {
            g_clear_error(&error);
            return;
        }
        if (error) {
            self->show_status_icon_later(
                zo::log::Level::Warn, fmt::format("the StatusNotifierWatcher did not take the tray item ({})", take_message(error)));
            return;
        }
        if (self->m_host == TrayHost::StatusNotifierItem) {
            zo::log::debug(log_target, "The tray item is registered again, with the new StatusNotifierWatcher");
            return;
        }
        zo::log::info(log_target, "Tray icon: the StatusNotifierItem {}, which the session's StatusNotifierWatcher took", self->m_bus_name);
        self->m_host = TrayHost::StatusNotifierItem;
        self->m_status_icon.reset();
    }

    zo::Result<void> show_status_icon(zo::log::Level level, std::string const& reason)
    {
        if (!m_without_watcher.no_icon_because.empty()) {
            if (m_host != TrayHost::None)
                zo::log::log(level, log_target, "Tray icon: none, because {} and a Wayland session embeds no XEmbed icon", reason);
            m_host = TrayHost::None;
            return {};
        }
        if (m_host != TrayHost::StatusIcon)
            zo::log::log(level, log_target, "Tray icon: a GtkStatusIcon over XEmbed, because {}", reason);
        m_host = TrayHost::StatusIcon;
        if (!m_status_icon) {
            m_status_icon = make_status_icon_tray(m_ui);
            m_status_icon->set_event_handler(*m_handler);
        }
        return m_status_icon->create_icon(*m_icon);
    }

    void show_status_icon_later(zo::log::Level level, std::string const& reason)
    {
        if (auto shown = show_status_icon(level, reason); !shown)
            zo::log::warn(log_target, "The tray icon could not be shown: {}", shown.error().message);
    }

    static void on_method_call(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* method, GVariant* parameters,
        GDBusMethodInvocation* invocation, gpointer data)
    {
        std::string_view const name = method;
        std::optional<MouseButton> button;
        if (name == "Activate")
            button = MouseButton::Left;
        else if (name == "SecondaryActivate")
            button = MouseButton::Middle;
        else if (name == "ContextMenu")
            button = MouseButton::Right;
        // GDBus has checked the arguments against the interface, so the three carry (ii).
        auto self = holder(data);
        if (self && button) {
            gint32 x = 0;
            gint32 y = 0;
            g_variant_get(parameters, "(ii)", &x, &y);
            self->post_click(*button, x, y);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // The panel gives the point in its own toolkit's desktop coordinates, which like GDK's are
    // logical pixels when the desktop is scaled.
    void post_click(MouseButton button, gint32 x, gint32 y)
    {
        TrayEvent event { .kind = TrayEventKind::Click, .button = button, .button_state = ButtonState::Up };
        std::tie(event.x, event.y) = physical_point(x, y);
        m_ui.post([handler = m_handler, event] {
            if (*handler)
                (*handler)(event);
        });
    }

    static GVariant* on_get_property(
        GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* property, GError** error, gpointer data)
    {
        auto self = holder(data);
        GVariant* value = self ? self->property(property) : nullptr;
        if (!value)
            g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "The tray item has no property %s", property);
        return value;
    }

    GVariant* property(std::string_view name) const
    {
        if (name == "Category")
            return g_variant_new_string("ApplicationStatus");
        if (name == "Id")
            return g_variant_new_string("zelo_orbyx");
        if (name == "Title")
            return g_variant_new_string("ZeloOrbyx");
        if (name == "Status")
            return g_variant_new_string("Active");
        if (name == "WindowId")
            return g_variant_new_int32(0);
        if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName")
            return g_variant_new_string("");
        if (name == "IconPixmap")
            return pixmaps(m_icon ? &*m_icon : nullptr);
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
            return pixmaps(nullptr);
        if (name == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", pixmaps(nullptr), "ZeloOrbyx", "");
        if (name == "ItemIsMenu")
            return g_variant_new_boolean(FALSE);
        return nullptr;
    }

    zo::runtime::Executor& m_ui;
    WithoutWatcher const m_without_watcher;
    std::shared_ptr<Handler> m_handler;
    std::optional<TrayIcon> m_icon;
    TrayHost m_host { TrayHost::Undecided };
    bool m_started { false };
    GCancellable* m_cancellable { nullptr };
    GDBusConnection* m_bus { nullptr };
    guint m_watch { 0 };
    // The unique name of the watcher on the bus now; empty while there is none.
    std::string m_watcher;
    guint m_object { 0 };
    guint m_own { 0 };
    std::string m_bus_name;
    bool m_name_owned { false };
    bool m_name_lost { false };
    // Moves on whenever the watcher goes or the name is lost, so that late answers are ignored.
    uint64_t m_generation { 0 };
    std::shared_ptr<Tray> m_status_icon;
};

}

std::shared_ptr<SessionTray> make_session_tray(zo::runtime::Executor& ui, WithoutWatcher without_watcher)
{
    return std::make_shared<StatusNotifierTray>(ui, std::move(without_watcher));
}

WithoutWatcher without_watcher_for(bool wayland, std::string_view back_end)
{
    if (!wayland)
        return {};
    if (back_end == "gnome")
        return { "GNOME shows the hub's tray icon only with an AppIndicator extension installed "
                 "(for example \"AppIndicator and KStatusNotifierItem Support\")" };
    return { "this Wayland session's panel has no StatusNotifierWatcher, so the hub has no tray icon" };
}

std::shared_ptr<Tray> make_tray(zo::runtime::Executor& ui) { return make_session_tray(ui); }

}
