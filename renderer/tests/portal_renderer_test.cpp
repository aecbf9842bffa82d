// The renderer on a compositor that is neither GNOME's nor KDE's, through the screen-cast portal:
// a real process on the headless Mutter of the GNOME back end's tests, but with a session bus of
// the test's own where Mutter's ScreenCast is not, so that the renderer takes the compositor for
// another one. These tests cover the portal missing and refusing (portal_consent_test.cpp runs the
// real one with the user's consent); the refusing portal is a small one of the test's own on that
// bus, which answers the renderer's requests as xdg-desktop-portal does and declines.

#include "renderer_run.hpp"

#include <platform/gnome/tests/mutter_session.hpp>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace zo::renderer {
namespace {

using namespace testing;
using zelo_orbyx::platform::gnome::testing::MutterSession;
namespace fs = std::filesystem;

constexpr char const* wayland_socket = "zo-test-wayland";

// A session bus of the test's own, with no activatable services.
class OtherBus {
public:
    OtherBus()
    {
        char pattern[] = "/tmp/zo_portal_bus_XXXXXX";
        m_folder = ::mkdtemp(pattern);
        auto const config = m_folder / "bus.conf";
        std::ofstream(config) << "<busconfig>\n  <type>session</type>\n  <listen>unix:path=" << (m_folder / "bus").string()
                              << "</listen>\n  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                 "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
        std::string const argument = "--config-file=" + config.string();
        char const* argv[] = { "dbus-daemon", "--nofork", argument.c_str(), nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        EXPECT_EQ(::posix_spawnp(&m_pid, "dbus-daemon", &actions, nullptr, const_cast<char* const*>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_TRUE(eventually([&] { return fs::exists(m_folder / "bus"); })) << "dbus-daemon made no socket";
    }
    ~OtherBus()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        fs::remove_all(m_folder);
    }

    std::string address() const { return "unix:path=" + (m_folder / "bus").string(); }

private:
    fs::path m_folder;
    pid_t m_pid { -1 };
};

constexpr char const* screen_cast_xml = R"(<node>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectSources"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

// The portal's ScreenCast as a user who declines sees it: each request is answered on its Request
// object, CreateSession and SelectSources with success, Start with `start_response` (1: the user
// declined in the dialog; 2: the portal ended the request otherwise). It notes the restore token of
// each SelectSources.
class RefusingPortal {
public:
    RefusingPortal(std::string const& address, uint32_t start_response)
        : m_start_response(start_response)
    {
        m_context = g_main_context_new();
        m_loop = g_main_loop_new(m_context, FALSE);
        std::mutex ready;
        ready.lock();
        m_thread = std::thread([this, address, &ready] {
            g_main_context_push_thread_default(m_context);
            m_bus = g_dbus_connection_new_for_address_sync(address.c_str(),
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION), nullptr, nullptr, nullptr);
            if (m_bus) {
                GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(screen_cast_xml, nullptr);
                static GDBusInterfaceVTable const vtable { &RefusingPortal::method, &RefusingPortal::property, nullptr, {} };
                g_dbus_connection_register_object(m_bus, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable, this, nullptr, nullptr);
                g_dbus_node_info_unref(node);
                GVariant* owned = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                    g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
                m_ready = owned != nullptr;
                if (owned)
                    g_variant_unref(owned);
            }
            ready.unlock();
            g_main_loop_run(m_loop);
            if (m_bus) {
                g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
                g_object_unref(m_bus);
            }
            g_main_context_pop_thread_default(m_context);
        });
        ready.lock();
        ready.unlock();
    }
    ~RefusingPortal()
    {
        g_main_context_invoke(m_context, [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        }, m_loop);
        m_thread.join();
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }

    bool ready() const { return m_ready; }

    // The restore token of each SelectSources so far, empty where there was none.
    std::vector<std::string> tokens()
    {
        std::lock_guard lock(m_mutex);
        return m_tokens;
    }

private:
    static void method(GDBusConnection* bus, char const* sender, char const*, char const*, char const* name, GVariant* parameters,
        GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<RefusingPortal*>(data);
        GVariant* options = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
        char const* handle_token = "t";
        g_variant_lookup(options, "handle_token", "&s", &handle_token);
        std::string caller = sender + 1;
        std::replace(caller.begin(), caller.end(), '.', '_');
        std::string const request = "/org/freedesktop/portal/desktop/request/" + caller + "/" + handle_token;
        uint32_t response = 0;
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        std::string_view const method_name = name;
        if (method_name == "CreateSession") {
            char const* session_token = "s";
            g_variant_lookup(options, "session_handle_token", "&s", &session_token);
            std::string const session = "/org/freedesktop/portal/desktop/session/" + caller + "/" + session_token;
            g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
        } else if (method_name == "SelectSources") {
            char const* token = "";
            g_variant_lookup(options, "restore_token", "&s", &token);
            std::lock_guard lock(self->m_mutex);
            self->m_tokens.push_back(token);
        } else {
            response = self->m_start_response;
        }
        g_variant_unref(options);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
        g_dbus_connection_emit_signal(bus, sender, request.c_str(), "org.freedesktop.portal.Request", "Response", g_variant_new("(ua{sv})", response, &results), nullptr);
    }

    static GVariant* property(GDBusConnection*, char const*, char const*, char const*, char const* name, GError**, gpointer)
    {
        // Monitors; the cursor hidden, embedded or as metadata; ScreenCast version 4.
        std::string_view const property_name = name;
        return g_variant_new_uint32(property_name == "version" ? 4 : property_name == "AvailableSourceTypes" ? 1 : 7);
    }

    uint32_t m_start_response;
    GMainContext* m_context { nullptr };
    GMainLoop* m_loop { nullptr };
    GDBusConnection* m_bus { nullptr };
    std::thread m_thread;
    bool m_ready { false };
    std::mutex m_mutex;
    std::vector<std::string> m_tokens;
};

class RendererThroughThePortal : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (auto why = MutterSession::unavailable())
            GTEST_SKIP() << *why;
    }

    void SetUp() override
    {
        if (MutterSession::unavailable())
            GTEST_SKIP();
        m_session.emplace();
        ASSERT_TRUE(m_session->ready());
        char pattern[] = "/tmp/zo_portal_data_XXXXXX";
        m_data = ::mkdtemp(pattern);
    }
    void TearDown() override
    {
        if (!m_data.empty())
            fs::remove_all(m_data);
    }

    std::map<std::string, std::string> variables() const
    {
        return { { "WAYLAND_DISPLAY", wayland_socket }, { "ZELO_ORBYX_SOCKET_DIR", m_hub.folder().string() }, { "DBUS_SESSION_BUS_ADDRESS", m_bus.address() },
            { "XDG_DATA_HOME", m_data.string() } };
    }

    fs::path token_file() const { return m_data / "zelo_orbyx" / "screen_cast_token"; }

    // The renderer keeps running without the panels and still answers the hub.
    void expect_running_without_panels(Renderer& renderer)
    {
        std::this_thread::sleep_for(1s);
        EXPECT_TRUE(renderer.running()) << renderer.output();
        m_hub.send(common_zox::ServerMessage::Ping());
        EXPECT_EQ(m_hub.receive(), common_zox::to_json(common_zox::ClientMessage::Pong)) << renderer.output();
        auto const out = renderer.output("stdout");
        EXPECT_EQ(out.find("recording"), std::string::npos) << out;
    }

    std::optional<MutterSession> m_session;
    OtherBus m_bus;
    Hub m_hub;
    fs::path m_data;
    common_zox::RenderingWindow m_desktop = monitor_record(1, "Meta-0", 0, 0, 1920, 1080, true);
    common_zox::RenderingWindow m_glasses = monitor_record(2, "Meta-1", 1920, 0, 1280, 720, false);
};

TEST_F(RendererThroughThePortal, without_a_portal_on_the_bus_it_says_so_in_one_line_and_runs_without_the_panels)
{
    Renderer renderer(common_zox::CliArgs { m_glasses, "13525", { m_desktop } }, variables());
    ASSERT_TRUE(m_hub.accept()) << renderer.output();
    EXPECT_TRUE(eventually([&] { return renderer.output("stderr").find("portal: xdg-desktop-portal is not on the session bus") != std::string::npos; }))
        << renderer.output();
    expect_running_without_panels(renderer);
    auto const err = renderer.output("stderr");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    auto const out = renderer.output("stdout");
    EXPECT_NE(out.substr(0, out.find('\n')).find("capture: the screen-cast portal (xdg-desktop-portal) through PipeWire"), std::string::npos) << out;
    // The pointer asks the same portal, and says nothing more.
    m_hub.send(common_zox::ServerMessage::MoveMouseToVuVuzev());
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(renderer.output("stderr"), err);
}

TEST_F(RendererThroughThePortal, a_portal_that_declines_gets_one_line_with_its_reason_and_no_panel)
{
    struct Case {
        uint32_t response;
        char const* says;
    } const cases[] = {
        { 1, "portal: the screen cast was refused in the portal's dialog; the desktops are not shown" },
        { 2, "portal: the portal ended the request for the screen cast without it; the desktops are not shown" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.response);
        RefusingPortal portal(m_bus.address(), c.response);
        ASSERT_TRUE(portal.ready());
        Hub hub;
        auto values = variables();
        values["ZELO_ORBYX_SOCKET_DIR"] = hub.folder().string();
        Renderer renderer(common_zox::CliArgs { m_glasses, "13525", { m_desktop } }, values);
        ASSERT_TRUE(hub.accept()) << renderer.output();
        EXPECT_TRUE(eventually([&] { return renderer.output("stderr").find(c.says) != std::string::npos; })) << renderer.output();
        std::this_thread::sleep_for(1s);
        EXPECT_TRUE(renderer.running()) << renderer.output();
        auto const err = renderer.output("stderr");
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(portal.tokens(), std::vector<std::string> { "" });
        EXPECT_FALSE(fs::exists(token_file()));
    }
}

TEST_F(RendererThroughThePortal, a_kept_token_the_portal_does_not_restore_from_is_dropped_and_the_user_asked_once_more)
{
    fs::create_directories(token_file().parent_path());
    std::ofstream(token_file()) << "0e5c2a1b-7d3f-4b9a-8c6e-1f2a3b4c5d6e\n";
    RefusingPortal portal(m_bus.address(), 2);
    ASSERT_TRUE(portal.ready());
    Renderer renderer(common_zox::CliArgs { m_glasses, "13525", { m_desktop } }, variables());
    ASSERT_TRUE(m_hub.accept()) << renderer.output();
    EXPECT_TRUE(eventually([&] { return portal.tokens().size() == 2 && renderer.output("stderr").find("the desktops are not shown") != std::string::npos; }))
        << renderer.output();
    EXPECT_EQ(portal.tokens(), (std::vector<std::string> { "0e5c2a1b-7d3f-4b9a-8c6e-1f2a3b4c5d6e", "" })) << renderer.output();
    EXPECT_FALSE(fs::exists(token_file()));
    expect_running_without_panels(renderer);
}

}
}
