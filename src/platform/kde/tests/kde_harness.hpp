#pragma once

// The KDE back end's harness for the contract suite (tests/contract_test.cpp), on a private KWin
// (kwin_session.hpp). A monitor is "plugged" the only way KWin's virtual back end changes its outputs
// from outside: a new arrangement through KWin's output management, which moves the second output to
// the place asked. Keys are pressed through KWin's fake input, as a keyboard would press them, so that
// KWin's own shortcut handling tells the global shortcut service.

#include <platform/kde/kde_platform.hpp>
#include <platform/kde/kwin_connection.hpp>
#include <platform/kde/tests/kwin_session.hpp>
#include <platform/tests/real_time.hpp>
#include <platform/tests/system_monitor.hpp>

#include <runtime/background.hpp>
#include <runtime/manual_executor.hpp>

#include <fake-input-client-protocol.h>
#include <kde-output-device-v2-client-protocol.h>
#include <kde-output-management-v2-client-protocol.h>
#include <wayland-client.h>

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <cstring>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace zelo_orbyx::platform::kde::testing {

using contract::SystemMonitor;

class KdeHarness {
public:
    static std::optional<std::string> unavailable() { return KwinSession::unavailable(); }
    // Why the virtual-display cases do not run on this harness.
    static std::string no_virtual_displays()
    {
        return "KWin's virtual back end makes no virtual outputs (kde_virtual_outputs_test runs them against a stand-in of KWin)";
    }

    KdeHarness()
    {
        if (unavailable())
            return;
        m_session.emplace();
        EXPECT_TRUE(m_session->ready());
        auto made = create_kde_platform(ui, background);
        EXPECT_TRUE(made.ok()) << made.error().message;
        if (made)
            platform = std::move(*made);
        m_display = wl_display_connect(nullptr);
        EXPECT_TRUE(m_display) << "cannot connect to KWin";
        if (!m_display)
            return;
        m_registry = wl_display_get_registry(m_display);
        wl_registry_add_listener(m_registry, &registry_listener, this);
        wl_display_roundtrip(m_display);
        EXPECT_TRUE(m_fake_input) << "KWin did not grant fake input";
        if (m_fake_input)
            org_kde_kwin_fake_input_authenticate(m_fake_input, "Zelo Orbyx tests", "The contract suite presses keys");
    }

    ~KdeHarness()
    {
        platform = {};
        if (!m_display)
            return;
        // A roundtrip stops reading at its own answer: what came after it waits in the queue, with the
        // objects it brings (the devices' modes), until dispatched.
        wl_display_dispatch_pending(m_display);
        for (auto* mode : m_modes)
            kde_output_device_mode_v2_destroy(mode);
        for (auto* device : m_devices)
            kde_output_device_v2_destroy(device);
        if (m_management)
            kde_output_management_v2_destroy(m_management);
        if (m_fake_input)
            org_kde_kwin_fake_input_destroy(m_fake_input);
        wl_registry_destroy(m_registry);
        wl_display_disconnect(m_display);
    }

    void settle() { contract::settle(ui); }

    // Until KWin's account of its outputs has stayed the same for a while, with what the back end
    // posted meanwhile run on the UI executor.
    void wait_for_displays()
    {
        contract::wait_until_steady(ui, [this] { return system_monitors(); });
    }

    // Moves the second output to `x`; KWin keeps the size of its only mode.
    void plug_display(int x, uint32_t, uint32_t)
    {
        ASSERT_TRUE(m_management && m_devices.size() >= 2) << "KWin offers no output management";
        auto* configuration = kde_output_management_v2_create_configuration(m_management);
        kde_output_configuration_v2_position(configuration, m_devices[1], x, 0);
        kde_output_configuration_v2_apply(configuration);
        wl_display_roundtrip(m_display);
        kde_output_configuration_v2_destroy(configuration);
        wl_display_flush(m_display);
    }

    // The hub's registration reaches KDE's global shortcut service after register_hot_key returns:
    // a press waits, for a while, for the hub's action to be present there.
    void press(HotKey key)
    {
        ASSERT_EQ(key, control_e) << "the harness presses Control+E only";
        ASSERT_TRUE(m_fake_input);
        KwinSession::wait_for([] { return hub_shortcut_present(); }, std::chrono::seconds(2));
        for (auto [code, state] : { std::pair { KEY_LEFTCTRL, 1 }, { KEY_E, 1 }, { KEY_E, 0 }, { KEY_LEFTCTRL, 0 } })
            org_kde_kwin_fake_input_keyboard_key(m_fake_input, code, state);
        wl_display_roundtrip(m_display);
    }

    // The outputs of KWin's supportInformation ("Geometry: 1920,0,1920x1080"), the first one primary:
    // KWin lists them in its own order.
    std::vector<SystemMonitor> system_monitors()
    {
        std::vector<SystemMonitor> monitors;
        std::istringstream text(KwinSession::support_information());
        std::regex const geometry(R"(^Geometry: (-?\d+),(-?\d+),(\d+)x(\d+))");
        std::string line;
        while (std::getline(text, line)) {
            std::smatch found;
            if (std::regex_search(line, found, geometry)) {
                monitors.push_back({ std::stod(found[1]), std::stod(found[2]), static_cast<uint32_t>(std::stoul(found[3])),
                    static_cast<uint32_t>(std::stoul(found[4])), monitors.empty() });
            }
        }
        return monitors;
    }

    zo::runtime::ManualExecutor ui;
    zo::runtime::BackgroundRuntime background { 1 };
    Platform platform;

private:
    static bool hub_shortcut_present()
    {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus)
            return false;
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.kde.kglobalaccel", "/component/zelo_orbyx", "org.kde.kglobalaccel.Component",
            "isActive", nullptr, G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        g_object_unref(bus);
        gboolean active = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &active);
            g_variant_unref(reply);
        }
        return active;
    }

    static void on_global(void* data, wl_registry* registry, uint32_t name, char const* interface, uint32_t)
    {
        auto* self = static_cast<KdeHarness*>(data);
        if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0)
            self->m_fake_input = static_cast<org_kde_kwin_fake_input*>(wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
        else if (std::strcmp(interface, kde_output_management_v2_interface.name) == 0)
            self->m_management = static_cast<kde_output_management_v2*>(wl_registry_bind(registry, name, &kde_output_management_v2_interface, 1));
        else if (std::strcmp(interface, kde_output_device_v2_interface.name) == 0) {
            auto* device = static_cast<kde_output_device_v2*>(wl_registry_bind(registry, name, &kde_output_device_v2_interface, 1));
            kde_output_device_v2_add_listener(device, &device_listener, &self->m_modes);
            self->m_devices.push_back(device);
        }
    }
    // The devices are only named in configurations; what they say is the back end's to read. Their
    // modes are kept until the end: libwayland 1.21 does not free a mode KWin made when the client
    // destroys it inside the event that brought it.
    static constexpr kde_output_device_v2_listener device_listener {
        .geometry = [](void*, kde_output_device_v2*, int32_t, int32_t, int32_t, int32_t, int32_t, char const*, char const*, int32_t) { },
        .current_mode = [](void*, kde_output_device_v2*, kde_output_device_mode_v2*) { },
        .mode = [](void* modes, kde_output_device_v2*, kde_output_device_mode_v2* mode) {
            static_cast<std::vector<kde_output_device_mode_v2*>*>(modes)->push_back(mode);
        },
        .done = [](void*, kde_output_device_v2*) { },
        .scale = [](void*, kde_output_device_v2*, wl_fixed_t) { },
        .edid = [](void*, kde_output_device_v2*, char const*) { },
        .enabled = [](void*, kde_output_device_v2*, int32_t) { },
        .uuid = [](void*, kde_output_device_v2*, char const*) { },
        .serial_number = [](void*, kde_output_device_v2*, char const*) { },
        .eisa_id = [](void*, kde_output_device_v2*, char const*) { },
        .capabilities = [](void*, kde_output_device_v2*, uint32_t) { },
        .overscan = [](void*, kde_output_device_v2*, uint32_t) { },
        .vrr_policy = [](void*, kde_output_device_v2*, uint32_t) { },
        .rgb_range = [](void*, kde_output_device_v2*, uint32_t) { },
        .name = [](void*, kde_output_device_v2*, char const*) { },
    };
    static void on_global_remove(void*, wl_registry*, uint32_t) { }
    static constexpr wl_registry_listener registry_listener { on_global, on_global_remove };

    std::optional<KwinSession> m_session;
    wl_display* m_display { nullptr };
    wl_registry* m_registry { nullptr };
    org_kde_kwin_fake_input* m_fake_input { nullptr };
    kde_output_management_v2* m_management { nullptr };
    std::vector<kde_output_device_v2*> m_devices;
    std::vector<kde_output_device_mode_v2*> m_modes;
};

}
