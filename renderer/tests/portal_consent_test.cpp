// The renderer through the real screen-cast portal: xdg-desktop-portal with its GNOME back end on
// the headless Mutter of the GNOME back end's tests. The renderer sees that session's bus as a
// sandboxed program does, through xdg-dbus-proxy with only the portal in view, so it takes the
// compositor for one without capture of its own. The portal's consent dialog is a window on Mutter;
// the test is the user, and answers it with keys typed through Mutter's own RemoteDesktop.

#include "mutter_reader.hpp"
#include "renderer_run.hpp"
#include "wayland_client.hpp"

#include <gtest/gtest.h>

#include <linux_displays/mutter_ids.hpp>

#include <cstdlib>
#include <functional>

namespace zo::renderer {
namespace {

using namespace testing;
namespace fs = std::filesystem;

constexpr char const* wayland_socket = "zo-test-wayland";

pid_t spawn_logged(std::vector<std::string> const& arguments, std::map<std::string, std::string> const& variables, fs::path const& log)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view const text = *entry;
        if (!variables.contains(std::string(text.substr(0, text.find('=')))))
            entries.emplace_back(text);
    }
    for (auto const& [name, value] : variables)
        entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0) << "cannot start " << arguments.front();
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stop(pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    if (!eventually([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; })) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    pid = 0;
}

fs::path logs() { return MutterSession::folder() / "logs"; }

// xdg-desktop-portal with the GNOME back end and the permission store that keeps what the user
// allowed, on the session's bus and Mutter's Wayland display.
class GnomePortal {
public:
    static constexpr char const* programs[] = { "/usr/libexec/xdg-permission-store", "/usr/libexec/xdg-desktop-portal-gnome",
        "/usr/libexec/xdg-desktop-portal", "xdg-dbus-proxy" };
    static constexpr char const* names[] = { "org.freedesktop.impl.portal.PermissionStore", "org.freedesktop.impl.portal.desktop.gnome",
        "org.freedesktop.portal.Desktop" };

    static std::optional<std::string> unavailable()
    {
        for (auto const* program : programs) {
            if (auto why = MutterSession::missing({ program }))
                return why;
        }
        return MutterSession::unavailable();
    }

    GnomePortal()
    {
        std::map<std::string, std::string> const variables { { "WAYLAND_DISPLAY", wayland_socket }, { "XDG_CURRENT_DESKTOP", "GNOME" }, { "GTK_A11Y", "none" } };
        for (std::size_t index = 0; index < std::size(names); ++index) {
            m_pids.push_back(spawn_logged({ programs[index], "--verbose" }, variables, logs() / (fs::path(programs[index]).filename().string() + ".log")));
            m_ready = MutterSession::wait_for([&] { return MutterSession::has_owner(names[index]); });
            if (!m_ready) {
                ADD_FAILURE() << names[index] << " did not come up:\n" << MutterSession::log(fs::path(programs[index]).filename().string() + ".log");
                return;
            }
        }
    }
    ~GnomePortal()
    {
        for (auto at = m_pids.rbegin(); at != m_pids.rend(); ++at)
            stop(*at);
    }

    bool ready() const { return m_ready; }

private:
    std::vector<pid_t> m_pids;
    bool m_ready { false };
};

// The session's bus as a sandboxed program sees it: only the portal is there.
class SandboxBus {
public:
    SandboxBus()
    {
        m_socket = MutterSession::folder() / "sandbox-bus";
        fs::remove(m_socket);
        m_pid = spawn_logged({ "xdg-dbus-proxy", std::getenv("DBUS_SESSION_BUS_ADDRESS"), m_socket.string(), "--filter", "--talk=org.freedesktop.portal.Desktop" },
            {}, logs() / "xdg-dbus-proxy.log");
        EXPECT_TRUE(eventually([&] { return fs::exists(m_socket); })) << "xdg-dbus-proxy made no socket";
    }
    ~SandboxBus() { stop(m_pid); }

    std::string address() const { return "unix:path=" + m_socket.string(); }

private:
    fs::path m_socket;
    pid_t m_pid { 0 };
};

// The user's keyboard and pointer, through a RemoteDesktop session of Mutter's own whose screen
// cast of the desktop's monitor gives the pointer its place.
class User {
public:
    static constexpr uint32_t tab = 0xff09;
    static constexpr uint32_t space = 0x20;
    static constexpr uint32_t shift = 0xffe1;

    explicit User(std::string const& connector)
    {
        auto bus = SessionBus::create();
        if (!bus)
            return;
        m_bus = *bus;
        auto session = m_bus->call(remote_desktop, "/org/gnome/Mutter/RemoteDesktop", remote_desktop, "CreateSession", nullptr, "(o)");
        if (!session)
            return;
        char const* path = nullptr;
        g_variant_get(session->get(), "(&o)", &path);
        m_session = path;
        auto id = m_bus->call(remote_desktop, m_session, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", remote_session, "SessionId"), "(v)");
        if (!id)
            return;
        GVariant* boxed = nullptr;
        g_variant_get(id->get(), "(v)", &boxed);
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "remote-desktop-session-id", boxed);
        auto cast = m_bus->call(screen_cast, "/org/gnome/Mutter/ScreenCast", screen_cast, "CreateSession", g_variant_new("(a{sv})", &properties), "(o)");
        if (!cast)
            return;
        g_variant_get(cast->get(), "(&o)", &path);
        auto stream = m_bus->call(screen_cast, path, "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor", g_variant_new_parsed("(%s, @a{sv} {})", connector.c_str()), "(o)");
        if (!stream)
            return;
        g_variant_get(stream->get(), "(&o)", &path);
        m_stream = path;
        m_ready = m_bus->call(remote_desktop, m_session, remote_session, "Start", nullptr, nullptr).ok();
    }
    ~User()
    {
        if (m_ready)
            (void)m_bus->call(remote_desktop, m_session, remote_session, "Stop", nullptr, nullptr);
    }

    bool ready() const { return m_ready; }

    void press(uint32_t keysym, bool down = true)
    {
        (void)m_bus->call(remote_desktop, m_session, remote_session, "NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, down ? TRUE : FALSE), nullptr);
    }
    void type(uint32_t keysym)
    {
        press(keysym, true);
        press(keysym, false);
        // GTK takes a moment to move its focus; keys typed faster reach the old one.
        std::this_thread::sleep_for(300ms);
    }
    void type_back_tab()
    {
        press(shift);
        type(tab);
        press(shift, false);
    }
    // At (x, y) of the monitor, in its pixels.
    void click(double x, double y)
    {
        constexpr int32_t left_button = 0x110;
        (void)m_bus->call(remote_desktop, m_session, remote_session, "NotifyPointerMotionAbsolute", g_variant_new("(sdd)", m_stream.c_str(), x, y), nullptr);
        std::this_thread::sleep_for(100ms);
        for (bool const pressed : { true, false })
            (void)m_bus->call(remote_desktop, m_session, remote_session, "NotifyPointerButton", g_variant_new("(ib)", left_button, gboolean { pressed }), nullptr);
        std::this_thread::sleep_for(150ms);
    }

private:
    static constexpr char const* remote_desktop = "org.gnome.Mutter.RemoteDesktop";
    static constexpr char const* remote_session = "org.gnome.Mutter.RemoteDesktop.Session";
    static constexpr char const* screen_cast = "org.gnome.Mutter.ScreenCast";

    std::shared_ptr<SessionBus> m_bus;
    std::string m_session;
    std::string m_stream;
    bool m_ready { false };
};

common_zox::RenderingWindow mutter_monitor(std::string const& connector, std::string const& serial, int32_t x, uint32_t width, uint32_t height, bool primary)
{
    auto const id = zo::linux_displays::mutter_display_id(connector, "MetaVendor", "MetaVirtualMonitor", serial, "");
    return testing::monitor_record(id, connector, x, 0, width, height, primary);
}

class RendererThroughGnomesPortal : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (auto why = GnomePortal::unavailable())
            GTEST_SKIP() << *why;
    }

    void SetUp() override
    {
        if (GnomePortal::unavailable())
            GTEST_SKIP();
        m_session.emplace();
        ASSERT_TRUE(m_session->ready());
        m_portal.emplace();
        ASSERT_TRUE(m_portal->ready());
        m_sandbox.emplace();
        char pattern[] = "/tmp/zo_portal_data_XXXXXX";
        m_data = ::mkdtemp(pattern);
    }
    void TearDown() override
    {
        m_sandbox.reset();
        m_portal.reset();
        if (!m_data.empty())
            fs::remove_all(m_data);
    }

    std::map<std::string, std::string> variables() const
    {
        return { { "WAYLAND_DISPLAY", wayland_socket }, { "ZELO_ORBYX_SOCKET_DIR", m_hub.folder().string() }, { "DBUS_SESSION_BUS_ADDRESS", m_sandbox->address() },
            { "XDG_DATA_HOME", m_data.string() } };
    }

    fs::path token_file() const { return m_data / "zelo_orbyx" / "screen_cast_token"; }

    // The portal's dialogs open centred on the desktop's monitor, over the right half of the test's
    // picture: a blank spot of the dialog below its header bar is the dialog's light grey there.
    static constexpr double dialog_x = 1100.0 / 1920;
    static constexpr double dialog_y = 450.0 / 1080;
    static bool dialog_shown(MonitorReader& desktop) { return desktop.pixel(dialog_x, dialog_y).near(dialog_grey); }

    // The user clicks the dialog's blank spot, which gives it the keyboard, and then types.
    static void answer_dialog(MonitorReader& desktop, User& user, std::vector<std::function<void(User&)>> const& keys)
    {
        ASSERT_TRUE(eventually([&] { return dialog_shown(desktop); }, 3 * patience)) << "no dialog; " << desktop.pixel(dialog_x, dialog_y) << " where it opens";
        user.click(dialog_x * 1920, dialog_y * 1080);
        for (auto const& key : keys)
            key(user);
        EXPECT_TRUE(eventually([&] { return !dialog_shown(desktop); })) << "the dialog stayed";
    }

    // The screen cast's dialog opens with nothing focused and no monitor picked. Tab twice focuses
    // the first monitor of the list (the desktop's, Meta-0), which picks it; twice back, past the
    // "Remember this selection" box, is the Share button.
    static void share_the_desktop(MonitorReader& desktop, User& user)
    {
        auto const tab = [](User& u) { u.type(User::tab); };
        auto const back = [](User& u) { u.type_back_tab(); };
        auto const space = [](User& u) { u.type(User::space); };
        answer_dialog(desktop, user, { tab, tab, back, back, space });
    }

    // The remote desktop's dialog opens with its first monitor focused and picked. Three times back
    // (Share, Cancel) is the "Allow remote interaction" switch, which starts off; then on to Share.
    static void allow_the_pointer(MonitorReader& desktop, User& user)
    {
        auto const tab = [](User& u) { u.type(User::tab); };
        auto const back = [](User& u) { u.type_back_tab(); };
        auto const space = [](User& u) { u.type(User::space); };
        answer_dialog(desktop, user, { back, back, back, space, tab, tab, space });
    }

    static constexpr Colour dialog_grey { 250, 250, 250 };

    std::optional<MutterSession> m_session;
    std::optional<GnomePortal> m_portal;
    std::optional<SandboxBus> m_sandbox;
    Hub m_hub;
    fs::path m_data;
    common_zox::RenderingWindow m_desktop = mutter_monitor("Meta-0", "0x00", 0, 1920, 1080, true);
    common_zox::RenderingWindow m_glasses = mutter_monitor("Meta-1", "0x01", 1920, 1280, 720, false);
};

TEST_F(RendererThroughGnomesPortal, with_the_users_consent_the_glasses_show_the_desktop_and_the_next_start_asks_no_more)
{
    TwoColourWindow picture(wayland_socket, "Meta-0");
    ASSERT_TRUE(picture.ready());
    User user("Meta-0");
    ASSERT_TRUE(user.ready());
    MonitorReader desktop("Meta-0", MonitorReader::Cursor::Hidden);
    MonitorReader glasses("Meta-1", MonitorReader::Cursor::Hidden);
    ASSERT_TRUE(desktop.reading() && glasses.reading());
    {
        Renderer renderer(common_zox::CliArgs { m_glasses, "13525", { m_desktop } }, variables());
        ASSERT_TRUE(m_hub.accept()) << renderer.output();
        share_the_desktop(desktop, user);
        // Painted again while the test waits, as in the GNOME tests: Mutter now and then leaves a
        // single repaint out of its screen casts.
        EXPECT_TRUE(eventually([&] {
            picture.paint(red, blue);
            return glasses.pixel(0.25, 0.5).near(red) && glasses.pixel(0.75, 0.5).near(blue);
        }, 3 * patience))
            << "left " << glasses.pixel(0.25, 0.5) << ", right " << glasses.pixel(0.75, 0.5) << "\n" << renderer.output();
        EXPECT_NE(renderer.output("stdout").find("portal: the screen cast runs, 1 monitor\n"), std::string::npos) << renderer.output();
        EXPECT_TRUE(fs::exists(token_file())) << renderer.output();
        EXPECT_EQ(renderer.output("stderr"), "");
        m_hub.close_link();
        EXPECT_EQ(renderer.exit_status(), 0) << renderer.output();
    }
    auto const token = [&] {
        std::string text;
        std::getline(std::ifstream(token_file()), text);
        return text;
    };
    ASSERT_FALSE(token().empty());

    // No key is typed now: a dialog would stay open, and the picture would not come.
    Hub hub;
    auto values = variables();
    values["ZELO_ORBYX_SOCKET_DIR"] = hub.folder().string();
    Renderer renderer(common_zox::CliArgs { m_glasses, "13525", { m_desktop } }, values);
    ASSERT_TRUE(hub.accept()) << renderer.output();
    bool asked = false;
    EXPECT_TRUE(eventually([&] {
        asked = asked || dialog_shown(desktop);
        picture.paint(green, blue);
        return glasses.pixel(0.25, 0.5).near(green) && glasses.pixel(0.75, 0.5).near(blue);
    }, 3 * patience))
        << "left " << glasses.pixel(0.25, 0.5) << ", right " << glasses.pixel(0.75, 0.5) << "\n" << renderer.output();
    EXPECT_FALSE(asked);
    EXPECT_NE(renderer.output("stdout").find("portal: the screen cast runs, 1 monitor, restored from the kept token\n"), std::string::npos) << renderer.output();
    // The token of this start is kept for the next (Debian 12's portal hands the same one back).
    EXPECT_FALSE(token().empty());
}

TEST_F(RendererThroughGnomesPortal, the_pointer_goes_to_the_desktop_in_view_once_its_own_dialog_allows_it)
{
    TwoColourWindow picture(wayland_socket, "Meta-0");
    ASSERT_TRUE(picture.ready());
    User user("Meta-0");
    ASSERT_TRUE(user.ready());
    MonitorReader desktop("Meta-0", MonitorReader::Cursor::Metadata);
    ASSERT_TRUE(desktop.reading());
    Renderer renderer(common_zox::CliArgs { m_glasses, "13525", { m_desktop } }, variables());
    ASSERT_TRUE(m_hub.accept()) << renderer.output();
    share_the_desktop(desktop, user);
    ASSERT_TRUE(eventually([&] { return renderer.output("stdout").find("recording 1920x1080 at 0,0 through the portal") != std::string::npos; }))
        << renderer.output();

    m_hub.send(common_zox::ServerMessage::MoveMouseToVuVuzev());
    allow_the_pointer(desktop, user);
    EXPECT_TRUE(eventually([&] { return desktop.cursor() == std::pair(960, 540); }))
        << (desktop.cursor() ? std::to_string(desktop.cursor()->first) + "," + std::to_string(desktop.cursor()->second) : "no cursor") << "\n"
        << renderer.output();
    EXPECT_EQ(renderer.output("stderr"), "");
}

}
}
