#pragma once

// The GNOME back end's harness for the contract suite (tests/contract_test.cpp).

#include <platform/gnome/gnome_platform.hpp>
#include <platform/gnome/gnome_virtual_displays.hpp>
#include <platform/gnome/mutter_bus.hpp>
#include <platform/gnome/tests/mutter_session.hpp>
#include <platform/tests/real_time.hpp>
#include <platform/tests/system_monitor.hpp>

#include <runtime/background.hpp>
#include <runtime/manual_executor.hpp>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelo_orbyx::platform::gnome::testing {

using contract::SystemMonitor;

// The GNOME back end on a private headless Mutter (mutter_session.hpp). A monitor is plugged the only
// way Mutter takes one from outside: another program's virtual monitor, made on a bus connection of
// the harness's own, right of the others whatever place is asked. The back end hears of changes
// through Mutter's signals on its own thread, so settling waits in real time until Mutter's
// configuration stops changing.
class GnomeHarness {
public:
    static std::optional<std::string> unavailable() { return MutterSession::unavailable(); }

    GnomeHarness()
    {
        if (unavailable())
            return;
        m_session.emplace();
        EXPECT_TRUE(m_session->ready());
        auto made = create_gnome_platform(ui, background);
        EXPECT_TRUE(made.ok()) << made.error().message;
        if (made)
            platform = std::move(*made);
    }

    ~GnomeHarness()
    {
        m_plugged.reset();
        m_plugging_bus.reset();
        platform = {};
    }

    void settle() { contract::settle(ui); }

    // Until Mutter's configuration serial has stayed the same for a while, with what the back end
    // posted meanwhile run on the UI executor.
    void wait_for_displays()
    {
        contract::wait_until_steady(ui, [this] { return current_state_serial(); });
    }

    void plug_display(int, uint32_t width, uint32_t height)
    {
        if (!m_plugged) {
            auto bus = SessionBus::create();
            ASSERT_TRUE(bus) << bus.error().message;
            m_plugging_bus = *bus;
            m_plugged.emplace(m_plugging_bus);
        }
        auto const id
            = m_plugged->make({ .width = width, .height = height, .ppi = 110, .hi_dpi = false, .refresh_rate = 60, .name = "Plugged" });
        ASSERT_TRUE(id) << id.error().message;
    }

    // A request Mutter refuses: no mode of its virtual monitors is that large.
    virtual_display::VirtualDisplayConfig refused_request(virtual_display::VirtualDisplayConfig sensible)
    {
        sensible.width = 20000;
        sensible.height = 20000;
        return sensible;
    }
    void stop_refusing() { }

    // The logical monitors of DisplayConfig's GetCurrentState, read here rather than through the back
    // end, each at its current mode in points.
    std::vector<SystemMonitor> system_monitors()
    {
        std::vector<SystemMonitor> monitors;
        GVariant* state = current_state();
        if (!state)
            return monitors;
        GVariant* physical = g_variant_get_child_value(state, 1);
        GVariant* logical = g_variant_get_child_value(state, 2);
        GVariant* properties = g_variant_get_child_value(state, 3);
        guint32 layout_mode = 1;
        g_variant_lookup(properties, "layout-mode", "u", &layout_mode);
        for (gsize i = 0; i < g_variant_n_children(logical); ++i) {
            gint32 x = 0, y = 0;
            gdouble scale = 1;
            guint32 transform = 0;
            gboolean primary = FALSE;
            GVariant* shown = nullptr;
            GVariant* each = g_variant_get_child_value(logical, i);
            g_variant_get(each, "(iidub@a(ssss)@a{sv})", &x, &y, &scale, &transform, &primary, &shown, nullptr);
            auto [wide, high] = current_mode_of(physical, shown);
            if (transform % 2 == 1)
                std::swap(wide, high);
            // In the logical layout a monitor's points are its pixels over its scale.
            if (layout_mode == 1 && scale > 0) {
                wide = static_cast<uint32_t>(wide / scale);
                high = static_cast<uint32_t>(high / scale);
            }
            monitors.push_back({ double(x), double(y), wide, high, primary != FALSE });
            g_variant_unref(shown);
            g_variant_unref(each);
        }
        g_variant_unref(properties);
        g_variant_unref(logical);
        g_variant_unref(physical);
        g_variant_unref(state);
        return monitors;
    }

    zo::runtime::ManualExecutor ui;
    zo::runtime::BackgroundRuntime background { 1 };
    Platform platform;

private:
    GVariant* current_state()
    {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus)
            return nullptr;
        GError* error = nullptr;
        GVariant* state = g_dbus_connection_call_sync(bus, "org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
            "org.gnome.Mutter.DisplayConfig", "GetCurrentState", nullptr,
            G_VARIANT_TYPE("(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        EXPECT_TRUE(state) << (error ? error->message : "");
        g_clear_error(&error);
        g_object_unref(bus);
        return state;
    }

    std::optional<guint32> current_state_serial()
    {
        GVariant* state = current_state();
        if (!state)
            return std::nullopt;
        guint32 serial = 0;
        g_variant_get_child(state, 0, "u", &serial);
        g_variant_unref(state);
        return serial;
    }

    // The size of the current mode of the first physical monitor a logical one shows.
    static std::pair<uint32_t, uint32_t> current_mode_of(GVariant* physical, GVariant* shown)
    {
        if (g_variant_n_children(shown) == 0)
            return { 0, 0 };
        char const* connector = nullptr;
        g_variant_get_child(shown, 0, "(&s&s&s&s)", &connector, nullptr, nullptr, nullptr);
        std::pair<uint32_t, uint32_t> size { 0, 0 };
        for (gsize i = 0; i < g_variant_n_children(physical); ++i) {
            GVariant* monitor = g_variant_get_child_value(physical, i);
            char const* its_connector = nullptr;
            GVariant* modes = nullptr;
            g_variant_get(monitor, "((&s&s&s&s)@a(siiddada{sv})@a{sv})", &its_connector, nullptr, nullptr, nullptr, &modes, nullptr);
            if (std::string_view(its_connector) == connector) {
                for (gsize m = 0; m < g_variant_n_children(modes); ++m) {
                    GVariant* mode = g_variant_get_child_value(modes, m);
                    gint32 width = 0, height = 0;
                    GVariant* mode_properties = nullptr;
                    g_variant_get(mode, "(&siiddad@a{sv})", nullptr, &width, &height, nullptr, nullptr, nullptr, &mode_properties);
                    gboolean current = FALSE;
                    g_variant_lookup(mode_properties, "is-current", "b", &current);
                    if (current)
                        size = { uint32_t(width), uint32_t(height) };
                    g_variant_unref(mode_properties);
                    g_variant_unref(mode);
                }
            }
            g_variant_unref(modes);
            g_variant_unref(monitor);
        }
        return size;
    }

    std::optional<MutterSession> m_session;
    // The other program's side of a plugged monitor.
    std::shared_ptr<SessionBus> m_plugging_bus;
    std::optional<GnomeVirtualDisplays> m_plugged;
};

}
