// A panel's StatusNotifierWatcher for the window tests: owns the watcher's name on the session bus,
// prints "watching" once it does, then "registered <bus name>" for each item that registers, and
// runs until it is terminated.

#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

constexpr char const* introspection = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)";

void on_call(GDBusConnection*, gchar const* sender, gchar const*, gchar const*, gchar const* method, GVariant* parameters,
    GDBusMethodInvocation* invocation, gpointer)
{
    if (std::string(method) == "RegisterStatusNotifierItem") {
        gchar const* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        // An item may give its object path instead of its bus name; then its sender is the name.
        std::printf("registered %s\n", service[0] == '/' ? sender : service);
        std::fflush(stdout);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* name, GError**, gpointer)
{
    std::string const property = name;
    if (property == "IsStatusNotifierHostRegistered")
        return g_variant_new_boolean(TRUE);
    if (property == "ProtocolVersion")
        return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
}

void on_acquired(GDBusConnection*, gchar const*, gpointer)
{
    std::printf("watching\n");
    std::fflush(stdout);
}

}

int main()
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    GDBusInterfaceVTable const vtable { on_call, on_property, nullptr, {} };
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
    g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_acquired, nullptr, nullptr, nullptr);
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
    return 0;
}
