// The KDE back end: the display list as KWin's output devices describe it, and against a real KWin
// (virtual back end, headless) in a private session (kwin_session.hpp): the outputs listed, a virtual
// output KWin refuses, what a session without the grant says, and Control+E through KDE's global
// shortcut service. The virtual outputs KWin makes are in kde_virtual_outputs_test.cpp.

#include <platform/kde/kde_displays.hpp>
#include <platform/kde/kde_platform.hpp>
#include <platform/kde/kde_virtual_displays.hpp>
#include <platform/kde/kglobalaccel_hot_keys.hpp>
#include <platform/kde/kwin_connection.hpp>
#include <platform/kde/tests/kde_hub.hpp>
#include <platform/kde/tests/kwin_session.hpp>
#include <linux_displays/edid.hpp>
#include <linux_displays/edid_blob.hpp>

#include <runtime/background.hpp>
#include <runtime/manual_executor.hpp>
#include <zo/log_capture.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace zelo_orbyx::platform;
using namespace zelo_orbyx::platform::kde;
using zelo_orbyx::platform::kde::testing::Hub;
using zelo_orbyx::platform::kde::testing::KwinSession;
using zelo_orbyx::platform::kde::testing::Listing;
using zelo_orbyx::platform::kde::testing::desktop;
using zelo_orbyx::platform::kde::testing::kwin_socket;
using virtual_display::VirtualDisplayConfig;
using namespace std::chrono_literals;

namespace {

auto const samsung = zo::linux_displays::testing::edid_of({ "SAM", 0x0f7a, 0x01020304, "Odyssey G5\n  " });

size_t lines_with(zo::log::ScopedCapture const& log, std::string_view part)
{
    auto const all = log.messages();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](auto const& line) { return line.find(part) != std::string::npos; }));
}

// Until `done`, with what the back end's threads posted run on the UI executor.
bool settles(zo::runtime::ManualExecutor& ui, std::function<bool()> done)
{
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        ui.run_until_idle();
        if (done())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

KwinOutput output(std::string name, int32_t x, int32_t width, int32_t height)
{
    return { .name = std::move(name), .x = x, .y = 0, .mode_width = width, .mode_height = height, .refresh_mhz = 60000, .scale = 1, .transform = 0, .enabled = true, .edid = {} };
}

}

TEST(KwinOutputs, a_monitor_has_the_id_x11_gives_it_and_its_place_and_size_in_points)
{
    auto hdmi = output("HDMI-A-1", 1920, 3840, 2160);
    hdmi.scale = 2;
    hdmi.edid = samsung;
    auto rotated = output("DP-2", 3840, 1920, 1080);
    rotated.transform = 1;
    auto off = output("DP-3", 0, 1280, 1024);
    off.enabled = false;
    auto const listed = display_facts({ .outputs = { output("eDP-1", 0, 1920, 1200), hdmi, rotated, off }, .order = { "DP-3", "HDMI-A-1", "eDP-1" } });

    ASSERT_EQ(listed.size(), 3u);
    auto const edid = zo::linux_displays::parse_edid(samsung);
    // X.Org's modesetting driver calls the same connector HDMI-1.
    EXPECT_EQ(listed[1].id, zo::linux_displays::display_id("HDMI-1", edid));
    EXPECT_EQ(listed[1].uuid, zo::linux_displays::display_uuid("HDMI-1", edid));
    EXPECT_EQ(listed[1].model_number, 0x0f7au);
    EXPECT_EQ(listed[1].screen, (DisplayFacts::Screen { 2.0, "Odyssey G5" }));
    EXPECT_EQ(listed[1].points_wide, 1920u);
    EXPECT_EQ(listed[1].points_high, 1080u);
    EXPECT_EQ(listed[1].origin_x, 1920);
    EXPECT_EQ(listed[1].refresh_rate, 60.0f);
    EXPECT_EQ(listed[0].id, zo::linux_displays::display_id("eDP-1", std::nullopt));
    EXPECT_EQ(listed[0].screen->localized_name, "eDP-1");
    // Turned a quarter: tall, not wide.
    EXPECT_EQ(listed[2].points_wide, 1080u);
    EXPECT_EQ(listed[2].points_high, 1920u);
    EXPECT_EQ(listed[2].rotation, 90.0f);
    // The first of KWin's order that is on is the main display.
    EXPECT_FALSE(listed[0].is_main);
    EXPECT_TRUE(listed[1].is_main);
}

TEST(KwinOutputs, without_an_order_the_first_output_is_the_main_one)
{
    auto const listed = display_facts({ .outputs = { output("DP-1", 0, 1920, 1080), output("DP-2", 1920, 1920, 1080) }, .order = {} });
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_TRUE(listed[0].is_main);
    EXPECT_FALSE(listed[1].is_main);
    EXPECT_TRUE(display_facts({}).empty());
}

namespace {

class KdeBackEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!KwinSession::unavailable())
            session = new KwinSession();
    }
    static void TearDownTestSuite()
    {
        delete session;
        session = nullptr;
    }
    void SetUp() override
    {
        if (auto why = KwinSession::unavailable())
            GTEST_SKIP() << *why;
        ASSERT_TRUE(session->ready());
    }

    static inline KwinSession* session = nullptr;
};

}

TEST_F(KdeBackEnd, the_outputs_are_kwins_own_with_their_place_size_and_x11_ids)
{
    Hub hub;
    auto const listed = hub.listed();
    ASSERT_EQ(listed.size(), 2u) << KwinSession::support_information();
    EXPECT_EQ(listed[0].id, zo::linux_displays::display_id("Virtual-0", std::nullopt));
    EXPECT_EQ(listed[1].id, zo::linux_displays::display_id("Virtual-1", std::nullopt));
    EXPECT_EQ(listed[0].points_wide, 1920u);
    EXPECT_EQ(listed[0].points_high, 1080u);
    EXPECT_EQ(listed[1].origin_x, 1920);
    EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [](auto const& facts) { return facts.is_main; }), 1);
}

// KWin's virtual back end makes no outputs on request: a refusal of KWin's own, which must cost the
// hub nothing but that one desktop.
TEST_F(KdeBackEnd, a_virtual_output_kwin_refuses_is_no_display_and_the_connection_goes_on)
{
    Hub watcher;
    auto const before = watcher.listed();
    auto connection = KwinConnection::connect();
    ASSERT_TRUE(connection) << connection.error().message;
    ASSERT_GE((*connection)->screencast_version(), 2u) << "KWin did not grant the screencast global:\n" << KwinSession::log("kwin.log");
    KdeVirtualDisplays virtual_displays(*connection);
    EXPECT_FALSE(virtual_displays.unavailable());

    auto const made = virtual_displays.create_display(desktop(1280, 720));
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(*made, std::nullopt);
    auto const refused = virtual_displays.make(desktop(1280, 720));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "kde: KWin refused the virtual output: Could not find output");
    EXPECT_FALSE((*connection)->lost());
    EXPECT_EQ(watcher.listed(), before);
}

namespace {

// The service's side, as System Settings and KWin's key handling use it: a connection of its own.
class ShortcutService {
public:
    ShortcutService() { m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }
    ~ShortcutService() { g_object_unref(m_bus); }

    // A reading's call may find no component yet (the hub's registration is on its way).
    enum class Failure : uint8_t { Fails, Expected };

    GVariant* call(char const* path, char const* interface, char const* method, GVariant* arguments, char const* reply_type, Failure failure = Failure::Fails)
    {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(m_bus, kglobalaccel_name, path, interface, method, arguments,
            reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (failure == Failure::Fails) {
            EXPECT_TRUE(reply) << method << ": " << (error ? error->message : "");
        }
        g_clear_error(&error);
        return reply;
    }

    // What pressing the combination does: the service tells the action's component.
    void invoke(std::string const& action)
    {
        if (auto* reply = call("/component/zelo_orbyx", "org.kde.kglobalaccel.Component", "invokeShortcut", g_variant_new("(s)", action.c_str()), nullptr))
            g_variant_unref(reply);
    }

    // Another program's action holding `key`, as it registers one.
    void hold(int key)
    {
        char const* const id[] = { "other_program", "grab", "Other Program", "Grab Everything" };
        if (auto* reply = call("/kglobalaccel", "org.kde.KGlobalAccel", "doRegister", g_variant_new("(@as)", g_variant_new_strv(id, 4)), nullptr))
            g_variant_unref(reply);
        GVariantBuilder keys;
        g_variant_builder_init(&keys, G_VARIANT_TYPE("ai"));
        g_variant_builder_add(&keys, "i", key);
        if (auto* reply = call("/kglobalaccel", "org.kde.KGlobalAccel", "setShortcut", g_variant_new("(@as@aiu)", g_variant_new_strv(id, 4), g_variant_builder_end(&keys), 2u), "(ai)"))
            g_variant_unref(reply);
    }

    // What the user's choice in System Settings does: the action gets these keys and no others.
    void choose(std::string const& action, std::vector<int> const& chosen)
    {
        char const* const id[] = { shortcut_component, action.c_str(), shortcut_component_name, "" };
        GVariantBuilder keys;
        g_variant_builder_init(&keys, G_VARIANT_TYPE("ai"));
        for (int key : chosen)
            g_variant_builder_add(&keys, "i", key);
        if (auto* reply = call("/kglobalaccel", "org.kde.KGlobalAccel", "setForeignShortcut",
                g_variant_new("(@as@ai)", g_variant_new_strv(id, 4), g_variant_builder_end(&keys)), nullptr))
            g_variant_unref(reply);
    }

    // Whether one of the hub's actions is present: registered by a running hub, its key grabbed.
    bool hub_active()
    {
        GVariant* reply = call("/component/zelo_orbyx", "org.kde.kglobalaccel.Component", "isActive", nullptr, "(b)", Failure::Expected);
        gboolean active = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &active);
            g_variant_unref(reply);
        }
        return active;
    }

    // Forgets an action altogether, so that the next case starts afresh.
    void forget(char const* component, char const* action)
    {
        if (auto* reply = call("/kglobalaccel", "org.kde.KGlobalAccel", "unregister", g_variant_new("(ss)", component, action), "(b)"))
            g_variant_unref(reply);
    }

    // The hub's actions as System Settings lists them: "<component name>/<action name>/<keys>".
    std::vector<std::string> listed()
    {
        std::vector<std::string> shown;
        GVariant* reply = call("/component/zelo_orbyx", "org.kde.kglobalaccel.Component", "allShortcutInfos", nullptr, "(a(ssssssaiai))", Failure::Expected);
        if (!reply)
            return shown;
        GVariant* infos = g_variant_get_child_value(reply, 0);
        for (gsize i = 0; i < g_variant_n_children(infos); ++i) {
            char const* action_name = nullptr;
            char const* component_name = nullptr;
            GVariant* keys = nullptr;
            g_variant_get_child(infos, i, "(&s&s&s&s&s&s@aiai)", nullptr, &action_name, nullptr, &component_name, nullptr, nullptr, &keys, nullptr);
            std::string entry = std::string(component_name) + "/" + action_name;
            for (gsize k = 0; k < g_variant_n_children(keys); ++k) {
                gint32 key = 0;
                g_variant_get_child(keys, k, "i", &key);
                entry += "/" + std::to_string(key);
            }
            g_variant_unref(keys);
            shown.push_back(std::move(entry));
        }
        g_variant_unref(infos);
        g_variant_unref(reply);
        return shown;
    }

private:
    GDBusConnection* m_bus { nullptr };
};

std::string const with_control_e = "ZeloOrbyx/Send the pointer into the AR space/" + std::to_string(qt_key_code(control_e));

class KdeShortcut : public KdeBackEnd {
protected:
    void TearDown() override
    {
        if (session) {
            service.forget(shortcut_component, shortcut_action(control_e).c_str());
            service.forget("other_program", "grab");
        }
    }

    std::shared_ptr<KGlobalAccelHotKeys> hot_keys()
    {
        auto bus = zo::linux_session::SessionBus::create();
        EXPECT_TRUE(bus) << bus.error().message;
        return std::make_shared<KGlobalAccelHotKeys>(ui, *bus, 100ms);
    }

    bool settles(std::function<bool()> done) { return ::settles(ui, std::move(done)); }

    zo::runtime::ManualExecutor ui;
    ShortcutService service;
};

}

TEST(KGlobalAccel, key_codes_are_qts_modifier_bits_over_the_key)
{
    EXPECT_EQ(qt_key_code(control_e), 0x04000045);
    EXPECT_EQ(qt_key_code(*parse_hot_key("Control+Shift+Alt+Super+7")), 0x04000000 | 0x02000000 | 0x08000000 | 0x10000000 | '7');
}

TEST_F(KdeShortcut, control_e_invoked_through_the_service_reaches_the_ui_thread_until_its_registration_goes)
{
    auto keys = hot_keys();
    EXPECT_FALSE(keys->unavailable());
    auto const ui_thread = std::this_thread::get_id();
    std::vector<HotKeyState> seen;
    auto registration = keys->register_hot_key(control_e, [&](HotKeyState state) {
        EXPECT_EQ(std::this_thread::get_id(), ui_thread);
        seen.push_back(state);
    });
    ASSERT_TRUE(registration) << registration.error().message;
    EXPECT_FALSE(keys->register_hot_key(control_e, [](HotKeyState) { }));
    // Named for people in System Settings, with Control+E as its key.
    EXPECT_TRUE(settles([&] { return service.listed() == std::vector<std::string> { with_control_e }; })) << ::testing::PrintToString(service.listed());

    service.invoke(shortcut_action(control_e));
    EXPECT_TRUE(settles([&] { return seen.size() == 1; }));
    EXPECT_EQ(seen, std::vector<HotKeyState> { HotKeyState::Pressed });

    registration->reset();
    service.invoke(shortcut_action(control_e));
    std::this_thread::sleep_for(200ms);
    ui.run_until_idle();
    EXPECT_EQ(seen.size(), 1u);
    // Given back, it can be taken again, and another program could take the combination meanwhile.
    EXPECT_TRUE(keys->register_hot_key(control_e, [](HotKeyState) { }));
}

// The hot keys' bus runs its own thread; one dropped before that thread's loop began used to wait for
// it for ever. Dropped many times over, the race comes round.
TEST_F(KdeShortcut, a_bus_dropped_as_soon_as_it_is_made_lets_its_thread_go)
{
    for (int round = 0; round < 200; ++round) {
        auto bus = zo::linux_session::SessionBus::create();
        ASSERT_TRUE(bus) << bus.error().message;
    }
}

// The service gives an action it makes no key when another program holds the combination, and keeps
// that "no key" for the action from then on, as if the user had chosen it: the hub's key stayed none
// for good, while the log said it had been removed in System Settings, then registered.
TEST_F(KdeShortcut, control_e_another_program_holds_is_taken_once_free_and_the_hub_never_keeps_no_key_for_it)
{
    enum class Freed { WhileTheHubRuns, AfterTheHubWent };
    for (auto const freed : { Freed::WhileTheHubRuns, Freed::AfterTheHubWent }) {
        SCOPED_TRACE(freed == Freed::WhileTheHubRuns ? "freed while the hub runs" : "freed after the hub went");
        zo::log::ScopedCapture log;
        service.hold(qt_key_code(control_e));
        auto keys = hot_keys();
        std::vector<HotKeyState> seen;
        auto registration = keys->register_hot_key(control_e, [&](HotKeyState state) { seen.push_back(state); });
        ASSERT_TRUE(registration) << registration.error().message;
        EXPECT_TRUE(settles([&] { return lines_with(log, "taken by Other Program → Grab Everything") == 1; }));
        EXPECT_EQ(lines_with(log, "System Settings → Shortcuts can free it"), 1u);
        EXPECT_EQ(lines_with(log, "registered"), 0u);
        EXPECT_EQ(service.listed(), std::vector<std::string> {});

        if (freed == Freed::AfterTheHubWent) {
            registration->reset();
            keys.reset();
        }
        service.forget("other_program", "grab");
        if (freed == Freed::AfterTheHubWent) {
            keys = hot_keys();
            registration = keys->register_hot_key(control_e, [&](HotKeyState state) { seen.push_back(state); });
            ASSERT_TRUE(registration) << registration.error().message;
        }
        EXPECT_TRUE(settles([&] { return service.listed() == std::vector<std::string> { with_control_e }; })) << ::testing::PrintToString(service.listed());
        EXPECT_TRUE(settles([&] { return lines_with(log, "Hot key Control+E registered with KDE's global shortcuts") == 1; }));
        service.invoke(shortcut_action(control_e));
        EXPECT_TRUE(settles([&] { return seen.size() == 1; }));

        registration->reset();
        keys.reset();
        service.forget(shortcut_component, shortcut_action(control_e).c_str());
    }
}

TEST_F(KdeShortcut, a_key_the_user_removed_stays_removed_and_the_log_claims_no_registration)
{
    {
        auto keys = hot_keys();
        auto registration = keys->register_hot_key(control_e, [](HotKeyState) { });
        ASSERT_TRUE(registration) << registration.error().message;
        ASSERT_TRUE(settles([&] { return service.listed() == std::vector<std::string> { with_control_e }; }));
    }
    service.choose(shortcut_action(control_e), {});

    zo::log::ScopedCapture log;
    auto keys = hot_keys();
    auto registration = keys->register_hot_key(control_e, [](HotKeyState) { });
    ASSERT_TRUE(registration) << registration.error().message;
    EXPECT_TRUE(settles([&] { return lines_with(log, "removed in System Settings") == 1; }));
    EXPECT_EQ(lines_with(log, "registered"), 0u);
    EXPECT_EQ(service.listed(), std::vector<std::string> { "ZeloOrbyx/Send the pointer into the AR space" });
}

namespace {

class KdeWithoutGrant : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (auto why = KwinSession::unavailable())
            GTEST_SKIP() << *why;
        m_session.emplace(KwinSession::Options { .granted = false, .entries = {} });
        ASSERT_TRUE(m_session->ready());
    }

    std::optional<KwinSession> m_session;
};

}

TEST_F(KdeWithoutGrant, a_hub_kwin_does_not_grant_lists_its_displays_and_says_to_install_it_for_desktops)
{
    zo::runtime::ManualExecutor ui;
    zo::runtime::BackgroundRuntime background { 1 };
    auto platform = create_kde_platform(ui, background);
    ASSERT_TRUE(platform) << platform.error().message;
    EXPECT_EQ(platform->name, "kde");
    auto const listed = platform->displays->active_displays();
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 2u);
    auto const why = platform->virtual_displays->unavailable();
    ASSERT_TRUE(why);
    EXPECT_EQ(why->message, virtual_outputs_not_granted);
    auto const made = platform->virtual_displays->create_display(desktop(1280, 720));
    EXPECT_FALSE(made);
    EXPECT_FALSE(platform->hot_keys->unavailable());
}

namespace {

// A KWin of the test's own, to stop, kill and start again.
class KwinComesAndGoes : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (auto why = KwinSession::unavailable())
            GTEST_SKIP() << *why;
        m_session.emplace();
        ASSERT_TRUE(m_session->ready());
    }

    std::optional<KwinSession> m_session;
};

// Runs `work` on a thread of its own and waits for it, at most `limit`: what hangs fails the case
// instead of the whole run. `unblock` ends a hang so that the thread can be joined.
template<typename Work>
auto within(std::chrono::seconds limit, Work work, std::function<void()> unblock) -> std::optional<decltype(work())>
{
    auto running = std::async(std::launch::async, std::move(work));
    bool const ended = running.wait_for(limit) == std::future_status::ready;
    if (!ended)
        unblock();
    auto result = running.get();
    if (!ended)
        return std::nullopt;
    return result;
}

}

TEST_F(KwinComesAndGoes, a_killed_kwin_leaves_the_list_as_it_was_and_kwin_started_again_is_listed_once_it_answers)
{
    zo::log::ScopedCapture log;
    Hub hub;
    auto const before = hub.listed();
    ASSERT_EQ(before.size(), 2u);

    m_session->kill();
    EXPECT_TRUE(hub.settles([&](Listing const&) { return hub.connection()->lost().has_value(); }));
    // Asked again and again meanwhile (a page's Refresh), it is still the list KWin last gave.
    for (int asked = 0; asked < 3; ++asked)
        EXPECT_EQ(hub.listed(), before);
    EXPECT_EQ(lines_with(log, "the connection to KWin was lost"), 1u);
    auto const told = hub.changes;

    m_session->restart(1);
    EXPECT_TRUE(hub.settles([&](Listing const& listed) { return listed.size() == 1; })) << KwinSession::log("kwin.log");
    EXPECT_FALSE(hub.connection()->lost());
    EXPECT_GT(hub.changes, told);
    EXPECT_EQ(lines_with(log, "KWin answers again"), 1u);
}

// A stopped KWin keeps its socket: a connection to it is accepted, and nothing ever answers.
TEST_F(KwinComesAndGoes, a_stopped_kwin_leaves_the_list_as_it_was_and_a_new_connection_to_it_is_refused_in_time)
{
    Hub hub;
    auto const before = hub.listed();
    ASSERT_EQ(before.size(), 2u);

    m_session->pause();
    EXPECT_EQ(hub.listed(), before);
    auto const refused = within(20s, [] { return KwinConnection::connect(); }, [&] { m_session->resume(); });
    m_session->resume();
    ASSERT_TRUE(refused) << "the connection waited for the stopped KWin";
    ASSERT_FALSE(*refused);
    EXPECT_NE(refused->error().message.find(std::string(kwin_socket)), std::string::npos) << refused->error().message;
    EXPECT_NE(refused->error().message.find("did not answer within 5000 ms"), std::string::npos) << refused->error().message;
    EXPECT_EQ(hub.listed(), before);
    EXPECT_FALSE(hub.connection()->lost());
}

namespace {

// A socket that accepts every connection and never says a word, in the session's runtime folder.
class SilentSocket {
public:
    explicit SilentSocket(std::string name)
        : m_path(linux_common::testing::PrivateSession::folder() / name)
    {
        std::filesystem::remove(m_path);
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
        EXPECT_EQ(::listen(m_listener, 8), 0);
        m_thread = std::thread([this] {
            while (true) {
                int const accepted = ::accept(m_listener, nullptr, nullptr);
                if (accepted < 0)
                    return;
                std::lock_guard lock(m_mutex);
                m_accepted.push_back(accepted);
            }
        });
    }

    ~SilentSocket()
    {
        hang_up();
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
        std::filesystem::remove(m_path);
    }

    // Closes the connections it accepted, as a process that ends would.
    void hang_up()
    {
        std::lock_guard lock(m_mutex);
        for (int fd : m_accepted)
            ::close(fd);
        m_accepted.clear();
    }

    std::string path() const { return m_path.string(); }

private:
    std::filesystem::path m_path;
    int m_listener { -1 };
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<int> m_accepted;
};

}

TEST(KdeStart, a_compositor_socket_that_accepts_and_never_answers_refuses_the_start_naming_it)
{
    SilentSocket silent("zo-test-silent");
    setenv("WAYLAND_DISPLAY", "zo-test-silent", 1);
    zo::runtime::ManualExecutor ui;
    zo::runtime::BackgroundRuntime background { 1 };
    auto const made = within(20s, [&] { return create_kde_platform(ui, background); }, [&] { silent.hang_up(); });
    unsetenv("WAYLAND_DISPLAY");
    ASSERT_TRUE(made) << "the start waited for the silent socket";
    ASSERT_FALSE(*made);
    EXPECT_EQ(made->error().message,
        "kde: the Wayland compositor at " + silent.path()
            + " accepted the connection but did not answer within 5000 ms (it may be stopped, or not be a compositor)");
}

// KDE's global shortcut service is KWin's: a stopped KWin answered no call, and the window waited for
// each for its whole time-out.
TEST_F(KwinComesAndGoes, a_hot_key_registered_while_kwin_is_stopped_is_accepted_at_once_and_works_once_kwin_answers)
{
    zo::runtime::ManualExecutor ui;
    ShortcutService service;
    auto bus = zo::linux_session::SessionBus::create();
    ASSERT_TRUE(bus) << bus.error().message;
    KGlobalAccelHotKeys keys(ui, *bus, 100ms);
    std::vector<HotKeyState> seen;

    m_session->pause();
    auto registration = keys.register_hot_key(control_e, [&](HotKeyState state) { seen.push_back(state); });
    EXPECT_FALSE(keys.unavailable());
    std::this_thread::sleep_for(300ms);
    m_session->resume();
    ASSERT_TRUE(registration) << registration.error().message;
    EXPECT_TRUE(settles(ui, [&] { return service.listed() == std::vector<std::string> { with_control_e }; }));
    service.invoke(shortcut_action(control_e));
    EXPECT_TRUE(settles(ui, [&] { return seen.size() == 1; }));
}

TEST_F(KwinComesAndGoes, a_hot_key_is_registered_again_when_kwin_comes_back)
{
    zo::runtime::ManualExecutor ui;
    ShortcutService service;
    auto bus = zo::linux_session::SessionBus::create();
    ASSERT_TRUE(bus) << bus.error().message;
    KGlobalAccelHotKeys keys(ui, *bus, 100ms);
    std::vector<HotKeyState> seen;
    auto registration = keys.register_hot_key(control_e, [&](HotKeyState state) { seen.push_back(state); });
    ASSERT_TRUE(registration) << registration.error().message;
    ASSERT_TRUE(settles(ui, [&] { return service.hub_active(); }));

    m_session->restart(2);
    EXPECT_TRUE(settles(ui, [&] { return service.hub_active(); }));
    service.invoke(shortcut_action(control_e));
    EXPECT_TRUE(settles(ui, [&] { return seen.size() == 1; }));
}
