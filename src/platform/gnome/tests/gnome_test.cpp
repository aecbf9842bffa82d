// The GNOME back end against a real Mutter, headless, in a private session (mutter_session.hpp):
// the display list as DisplayConfig gives it, changes reaching the watchers on the UI executor, and
// virtual displays made, listed, refused and removed through ScreenCast sessions and the hub's own
// PipeWire consumer.

#include <platform/gnome/gnome_displays.hpp>
#include <platform/gnome/gnome_platform.hpp>
#include <platform/gnome/gnome_virtual_displays.hpp>
#include <platform/gnome/mutter_bus.hpp>
#include <platform/gnome/tests/mutter_session.hpp>
#include <platform/tests/desktop_holder.hpp>

#include <runtime/background.hpp>
#include <runtime/manual_executor.hpp>

#include <zo/log.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <functional>
#include <optional>

using namespace zelo_orbyx::platform;
using namespace zelo_orbyx::platform::gnome;
using zelo_orbyx::platform::gnome::testing::MutterSession;
using virtual_display::VirtualDisplayConfig;

namespace {

constexpr auto patience = std::chrono::seconds(20);

using Listing = std::vector<DisplayFacts>;

std::optional<DisplayFacts> find(Listing const& listed, uint32_t id)
{
    auto found = std::find_if(listed.begin(), listed.end(), [&](auto const& facts) { return facts.id == id; });
    return found == listed.end() ? std::nullopt : std::optional(*found);
}

std::vector<uint32_t> ids_of(Listing const& listed)
{
    std::vector<uint32_t> ids;
    for (auto const& facts : listed)
        ids.push_back(facts.id);
    return ids;
}

VirtualDisplayConfig desktop(uint32_t width, uint32_t height, uint32_t rate, bool hi_dpi = false)
{
    return { .width = width, .height = height, .ppi = 110, .hi_dpi = hi_dpi, .refresh_rate = rate, .name = "ZeloDesktop" };
}

// The hub's side: a connection of its own, the display facility on it, and the UI executor its
// watchers run on, counting their calls.
class Hub {
public:
    Hub()
    {
        auto bus = SessionBus::create();
        EXPECT_TRUE(bus) << bus.error().message;
        m_bus = *bus;
        auto displays = GnomeDisplays::create(m_ui, m_bus);
        EXPECT_TRUE(displays) << displays.error().message;
        m_displays = *displays;
        auto watch = m_displays->watch_changes([this] { ++m_changes; });
        EXPECT_TRUE(watch);
        m_watch = std::move(*watch);
    }

    Listing listed()
    {
        auto listed = m_displays->active_displays();
        EXPECT_TRUE(listed) << listed.error().message;
        return listed ? *listed : Listing {};
    }

    // Runs the UI executor until a change the watcher heard leaves a listing for which `holds` is
    // true. The listing is read again only after the watcher was called, so a change that never
    // reaches it fails here.
    bool settles(std::function<bool(Listing const&)> const& holds)
    {
        int seen = -1;
        return m_ui.run_until(
            [&] {
                if (m_changes == seen)
                    return false;
                seen = m_changes;
                return holds(listed());
            },
            patience);
    }

    std::shared_ptr<SessionBus> const& bus() const { return m_bus; }
    GnomeDisplays& displays() { return *m_displays; }
    int changes() const { return m_changes; }

private:
    zo::runtime::ManualExecutor m_ui;
    std::shared_ptr<SessionBus> m_bus;
    std::shared_ptr<GnomeDisplays> m_displays;
    Registration m_watch;
    int m_changes { 0 };
};

class GnomeBackEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (auto why = MutterSession::unavailable())
            GTEST_SKIP() << "No private GNOME session: " << *why;
        m_session.emplace();
        ASSERT_TRUE(m_session->ready());
    }

    MutterSession& session() { return *m_session; }

private:
    std::optional<MutterSession> m_session;
};

TEST_F(GnomeBackEnd, lists_mutters_monitors_in_points_with_one_main_and_ids_that_survive_a_restart)
{
    Hub hub;
    auto const first = hub.listed();
    ASSERT_EQ(first.size(), 2u);
    struct {
        uint32_t width, height;
        double x;
    } const expected[] = { { 1920, 1080, 0 }, { 1280, 720, 1920 } };
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(first[i].points_wide, expected[i].width);
        EXPECT_EQ(first[i].points_high, expected[i].height);
        EXPECT_EQ(first[i].origin_x, expected[i].x);
        EXPECT_EQ(first[i].origin_y, 0);
        EXPECT_NEAR(first[i].refresh_rate, 60, 0.01);
        EXPECT_EQ(first[i].rotation, 0);
        ASSERT_TRUE(first[i].screen);
        EXPECT_EQ(first[i].screen->scale_factor, 1);
        EXPECT_FALSE(first[i].screen->localized_name.empty());
        EXPECT_NE(first[i].id, 0u);
    }
    EXPECT_NE(first[0].id, first[1].id);
    EXPECT_NE(first[0].uuid, first[1].uuid);
    EXPECT_EQ(std::count_if(first.begin(), first.end(), [](auto const& facts) { return facts.is_main; }), 1);
    EXPECT_EQ(hub.listed(), first);

    auto const found = hub.displays().display(first[1].id);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, first[1]);
    auto const holding = hub.displays().displays_with_point(1920, 719);
    ASSERT_TRUE(holding);
    EXPECT_EQ(*holding, std::vector { first[1].id });

    session().restart_mutter();
    ASSERT_TRUE(session().ready());
    EXPECT_EQ(ids_of(hub.listed()), ids_of(first));
    Hub again;
    EXPECT_EQ(again.listed(), first);
}

TEST_F(GnomeBackEnd, a_virtual_desktop_is_listed_at_its_size_and_rate_right_of_the_others_and_goes_when_removed)
{
    Hub hub;
    auto const before = hub.listed();
    GnomeVirtualDisplays virtual_displays(hub.bus());
    auto const made = virtual_displays.create_display(desktop(1024, 768, 30));
    ASSERT_TRUE(made) << made.error().message;
    ASSERT_TRUE(made->has_value()) << MutterSession::log("mutter.log");
    uint32_t const id = **made;

    ASSERT_TRUE(hub.settles([&](Listing const& listed) { return find(listed, id).has_value(); })) << "the change reached no watcher";
    auto const facts = *find(hub.listed(), id);
    EXPECT_EQ(facts.points_wide, 1024u);
    EXPECT_EQ(facts.points_high, 768u);
    EXPECT_NEAR(facts.refresh_rate, 30, 0.01);
    EXPECT_EQ(facts.origin_x, 1920 + 1280);
    EXPECT_EQ(facts.origin_y, 0);
    EXPECT_FALSE(facts.is_main);
    EXPECT_EQ(hub.listed().size(), before.size() + 1);

    int const changes = hub.changes();
    virtual_displays.remove_display(id);
    // Mutter's list may show the removal before its signal has reached the watcher.
    EXPECT_TRUE(hub.settles([&](Listing const& listed) { return listed == before && hub.changes() > changes; }));
    // A second removal of the same id does nothing.
    virtual_displays.remove_display(id);
    EXPECT_EQ(hub.listed(), before);
}

TEST_F(GnomeBackEnd, a_hidpi_desktop_is_listed_at_half_its_pixels_with_scale_two)
{
    Hub hub;
    GnomeVirtualDisplays virtual_displays(hub.bus());
    auto const id = virtual_displays.make(desktop(2560, 1440, 60, true));
    ASSERT_TRUE(id) << id.error().message;
    ASSERT_TRUE(hub.settles([&](Listing const& listed) {
        auto facts = find(listed, *id);
        return facts && facts->screen && facts->screen->scale_factor == 2;
    })) << MutterSession::log("mutter.log");
    auto const facts = *find(hub.listed(), *id);
    EXPECT_EQ(facts.points_wide, 1280u);
    EXPECT_EQ(facts.points_high, 720u);
}

TEST_F(GnomeBackEnd, a_size_mutter_refuses_is_an_error_naming_the_back_end_and_leaves_no_monitor)
{
    Hub hub;
    auto const before = hub.listed();
    GnomeVirtualDisplays virtual_displays(hub.bus(), std::chrono::seconds(2));
    auto const refused = virtual_displays.make(desktop(20000, 20000, 60));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("gnome: ")) << refused.error().message;
    // Through the seam a refusal is no display this time, not the end of virtual displays.
    auto const through_seam = virtual_displays.create_display(desktop(20000, 20000, 60));
    ASSERT_TRUE(through_seam) << through_seam.error().message;
    EXPECT_FALSE(through_seam->has_value());
    EXPECT_EQ(hub.listed(), before);
    // And the next display of a sensible size is made.
    auto const next = virtual_displays.make(desktop(800, 600, 60));
    EXPECT_TRUE(next) << next.error().message;
}

// The sessions belong to the hub's bus connection: whichever way the hub goes, its monitors go.
TEST_F(GnomeBackEnd, the_desktops_go_with_the_back_end_or_its_connection)
{
    struct {
        char const* how;
        std::function<void(std::optional<GnomeVirtualDisplays>&, SessionBus&)> end;
    } const cases[] = {
        { "the back end is destroyed", [](auto& virtual_displays, SessionBus&) { virtual_displays.reset(); } },
        { "the connection closes", [](auto&, SessionBus& bus) { bus.close(); } },
    };
    Hub watcher;
    auto const before = watcher.listed();
    for (auto const& each : cases) {
        SCOPED_TRACE(each.how);
        auto bus = SessionBus::create();
        ASSERT_TRUE(bus);
        std::optional<GnomeVirtualDisplays> virtual_displays;
        virtual_displays.emplace(*bus);
        for (auto size : { 640u, 800u }) {
            auto const id = virtual_displays->make(desktop(size, size * 3 / 4, 60));
            ASSERT_TRUE(id) << id.error().message;
        }
        ASSERT_TRUE(watcher.settles([&](Listing const& listed) { return listed.size() == before.size() + 2; }));
        each.end(virtual_displays, **bus);
        EXPECT_TRUE(watcher.settles([&](Listing const& listed) { return listed == before; }));
    }
}

TEST_F(GnomeBackEnd, a_killed_hub_leaves_no_desktop_behind)
{
    Hub watcher;
    auto const before = watcher.listed();
    linux_common::testing::DesktopHolder holder(ZO_VIRTUAL_DESKTOP_HOLDER, "gnome");
    auto const id = holder.id();
    ASSERT_NE(id, 0u) << "the holder said:\n" << holder.said();
    EXPECT_TRUE(watcher.settles([&](Listing const& listed) { return find(listed, id).has_value(); }));

    holder.kill();
    EXPECT_TRUE(watcher.settles([&](Listing const& listed) { return listed == before; }));
}

class GnomeBackEndWithoutPipeWire : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (auto why = MutterSession::unavailable())
            GTEST_SKIP() << "No private GNOME session: " << *why;
        m_session.emplace(MutterSession::Options { .pipewire = false });
        ASSERT_TRUE(m_session->ready());
    }

private:
    std::optional<MutterSession> m_session;
};

TEST_F(GnomeBackEndWithoutPipeWire, the_displays_are_listed_and_virtual_desktops_refuse_saying_why)
{
    Hub hub;
    EXPECT_EQ(hub.listed().size(), 2u);
    GnomeVirtualDisplays virtual_displays(hub.bus());
    auto const why_not = virtual_displays.unavailable();
    ASSERT_TRUE(why_not);
    EXPECT_EQ(why_not->message, "PipeWire is not running in this session, so GNOME cannot make virtual desktops");
    auto const refused = virtual_displays.make(desktop(1024, 768, 60));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("gnome: ")) << refused.error().message;
    EXPECT_NE(refused.error().message.find("PipeWire is not running"), std::string::npos) << refused.error().message;
    // Through the seam a request that comes anyway makes nothing, and ends nothing: PipeWire may
    // come later.
    auto const made = virtual_displays.create_display(desktop(1024, 768, 60));
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_FALSE(made->has_value());

    zo::runtime::ManualExecutor ui;
    zo::runtime::BackgroundRuntime background;
    auto platform = create_gnome_platform(ui, background);
    ASSERT_TRUE(platform) << platform.error().message;
    EXPECT_EQ(platform->name, "gnome");
    auto const why = platform->virtual_displays->unavailable();
    ASSERT_TRUE(why);
    EXPECT_EQ(why->message, "PipeWire is not running in this session, so GNOME cannot make virtual desktops");
    EXPECT_TRUE(zelo_orbyx::platform::input_watch_unavailable(*platform));
    auto const hot_key = platform->hot_keys->register_hot_key(control_e, [](HotKeyState) { });
    ASSERT_FALSE(hot_key);
    EXPECT_TRUE(hot_key.error().message.starts_with("gnome: ")) << hot_key.error().message;
}

TEST_F(GnomeBackEnd, without_mutter_the_back_end_refuses_saying_what_is_missing)
{
    auto bus = SessionBus::create();
    ASSERT_TRUE(bus);
    session().stop_mutter();
    zo::runtime::ManualExecutor ui;
    struct {
        char const* what;
        std::function<zo::Error()> attempt;
        char const* names;
    } const cases[] = {
        { "the display list",
            [&] {
                auto displays = GnomeDisplays::create(ui, *bus);
                return displays ? zo::Error {} : displays.error();
            },
            "org.gnome.Mutter.DisplayConfig" },
        { "a virtual desktop",
            [&] {
                GnomeVirtualDisplays virtual_displays(*bus);
                auto made = virtual_displays.make(desktop(800, 600, 60));
                return made ? zo::Error {} : made.error();
            },
            "org.gnome.Mutter.ScreenCast" },
    };
    for (auto const& each : cases) {
        SCOPED_TRACE(each.what);
        auto const error = each.attempt();
        EXPECT_TRUE(error.message.starts_with("gnome: ")) << error.message;
        EXPECT_NE(error.message.find(each.names), std::string::npos) << error.message;
    }
}

}

namespace {

// The hub's log while it lives.
class LogCapture : public zo::log::Sink {
public:
    static std::shared_ptr<LogCapture> install()
    {
        auto capture = std::make_shared<LogCapture>();
        zo::log::install(capture, zo::log::Filter::everything());
        return capture;
    }
    ~LogCapture() override = default;

    void write(zo::log::Record const& record) override
    {
        std::lock_guard lock(m_mutex);
        m_text += zo::log::format_line(record) + "\n";
    }
    std::string text() const
    {
        std::lock_guard lock(m_mutex);
        return m_text;
    }

private:
    mutable std::mutex m_mutex;
    std::string m_text;
};

struct LogRestore {
    ~LogRestore() { zo::log::install(nullptr, zo::log::Filter::default_filter()); }
};

}

// A passing failure used to be taken for the end of virtual desktops: the worker stopped and took
// every desktop with it, and the reason reached standard error only.
TEST_F(GnomeBackEnd, a_desktop_that_cannot_be_made_now_is_refused_alone_with_its_reason_logged_and_the_next_one_is_made)
{
    struct {
        char const* what;
        std::function<void(MutterSession&)> interrupt;
        std::function<void(MutterSession&)> restore;
        char const* reason;
        bool earlier_desktop_stays;
    } const cases[] = {
        { "Mutter stalls", [](auto& session) { session.pause_mutter(); }, [](auto& session) { session.resume_mutter(); },
            "Mutter's DisplayConfig did not answer", true },
        // The earlier desktop's stream ends with its PipeWire.
        { "PipeWire is killed", [](auto& session) { session.kill_pipewire(); }, [](auto& session) { session.restart_pipewire(); },
            "PipeWire is not running", false },
    };
    LogRestore restore_log;
    Hub hub;
    for (auto const& each : cases) {
        SCOPED_TRACE(each.what);
        auto const log = LogCapture::install();
        GnomeVirtualDisplays virtual_displays(hub.bus(), std::chrono::seconds(2));
        auto const earlier = virtual_displays.create_display(desktop(640, 480, 60));
        ASSERT_TRUE(earlier && earlier->has_value()) << log->text();
        ASSERT_TRUE(hub.settles([&](Listing const& listed) { return find(listed, **earlier).has_value(); }));

        each.interrupt(session());
        auto const refused = virtual_displays.create_display(desktop(800, 600, 60));
        each.restore(session());
        ASSERT_TRUE(refused) << "a refusal ended virtual desktops: " << refused.error().message;
        EXPECT_FALSE(refused->has_value());
        EXPECT_NE(log->text().find("Failed to add virtual display \"ZeloDesktop\""), std::string::npos) << log->text();
        EXPECT_NE(log->text().find(each.reason), std::string::npos) << log->text();
        if (each.earlier_desktop_stays) {
            EXPECT_TRUE(find(hub.listed(), **earlier).has_value());
        }

        ASSERT_TRUE(MutterSession::wait_for([&] { return !virtual_displays.unavailable(); })) << virtual_displays.unavailable()->message;
        auto const next = virtual_displays.create_display(desktop(1024, 768, 60));
        ASSERT_TRUE(next) << next.error().message;
        EXPECT_TRUE(next->has_value()) << log->text();
    }
}

// The answer used to be what the platform found at start, for the whole run.
TEST_F(GnomeBackEnd, virtual_desktops_are_unavailable_while_the_session_cannot_make_them_and_available_when_it_can_again)
{
    auto bus = SessionBus::create();
    ASSERT_TRUE(bus);
    GnomeVirtualDisplays virtual_displays(*bus);
    EXPECT_FALSE(virtual_displays.unavailable());
    struct {
        char const* what;
        std::function<void()> take_away;
        std::function<void()> give_back;
        char const* says;
    } const cases[] = {
        { "PipeWire is killed", [&] { session().kill_pipewire(); }, [&] { session().restart_pipewire(); },
            "PipeWire is not running in this session, so GNOME cannot make virtual desktops" },
        { "Mutter is gone", [&] { session().stop_mutter(); }, [&] { session().restart_mutter(); },
            "GNOME offers no screen casts in this session, so virtual desktops are not available" },
    };
    for (auto const& each : cases) {
        SCOPED_TRACE(each.what);
        each.take_away();
        ASSERT_TRUE(MutterSession::wait_for([&] { return virtual_displays.unavailable().has_value(); }));
        EXPECT_EQ(virtual_displays.unavailable()->message, each.says);
        each.give_back();
        EXPECT_TRUE(MutterSession::wait_for([&] { return !virtual_displays.unavailable(); })) << virtual_displays.unavailable()->message;
    }
    auto const made = virtual_displays.make(desktop(800, 600, 60));
    EXPECT_TRUE(made) << made.error().message;
}

// The hub used to take the first monitor that came after its request, whoever had asked for it.
TEST_F(GnomeBackEnd, a_desktop_is_the_monitor_of_its_own_stream_when_another_program_makes_one_at_the_same_moment)
{
    Hub hub;
    auto const before = hub.listed();
    auto other_bus = SessionBus::create();
    ASSERT_TRUE(other_bus);
    GnomeVirtualDisplays other(*other_bus);
    std::optional<zo::Result<uint32_t>> others;
    // The other program's monitor is made while the hub's stream waits for its node: the hub's bus
    // thread is held in this handler until then.
    auto const hold = hub.bus()->subscribe(screen_cast_name, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded", "", [&](GVariant*) {
        if (!others)
            others = other.make(desktop(1280, 1024, 60));
    });
    GnomeVirtualDisplays virtual_displays(hub.bus());
    auto const ours = virtual_displays.make(desktop(800, 600, 60));
    ASSERT_TRUE(others && *others) << (others ? others->error().message : "the other program made nothing");
    ASSERT_TRUE(ours) << ours.error().message;
    EXPECT_NE(*ours, **others);

    ASSERT_TRUE(hub.settles([&](Listing const& listed) { return listed.size() == before.size() + 2; }));
    auto const mine = find(hub.listed(), *ours);
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->points_wide, 800u);
    EXPECT_EQ(mine->points_high, 600u);

    virtual_displays.remove_display(*ours);
    EXPECT_TRUE(hub.settles([&](Listing const& listed) { return listed.size() == before.size() + 1 && find(listed, **others); }));
}

// Quitting used to stop each session and wait for Mutter's answer, ten seconds a desktop.
TEST_F(GnomeBackEnd, the_platform_ends_without_waiting_for_a_stalled_mutter_and_its_desktops_go_when_mutter_comes_back)
{
    Hub watcher;
    auto const before = watcher.listed();
    zo::runtime::ManualExecutor ui;
    zo::runtime::BackgroundRuntime background;
    auto platform = create_gnome_platform(ui, background);
    ASSERT_TRUE(platform) << platform.error().message;
    for (auto size : { 640u, 800u, 1024u }) {
        auto const made = platform->virtual_displays->create_display(desktop(size, size * 3 / 4, 60));
        ASSERT_TRUE(made && made->has_value());
    }
    ASSERT_TRUE(watcher.settles([&](Listing const& listed) { return listed.size() == before.size() + 3; }));

    session().pause_mutter();
    auto ended = std::async(std::launch::async, [&] { platform = zelo_orbyx::platform::Platform {}; });
    // Well under one call's time limit: the end does not wait for Mutter at all.
    bool const ended_while_stalled = ended.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    session().resume_mutter();
    EXPECT_TRUE(ended_while_stalled);
    ended.wait();
    EXPECT_TRUE(watcher.settles([&](Listing const& listed) { return listed == before; }));
}

// Mutter numbers its screen casts' monitors from the start again after a restart, so another
// program's monitor used to get the connector, the serial and so the id of one the hub had made.
TEST_F(GnomeBackEnd, a_monitor_made_after_mutter_restarts_never_has_the_id_of_a_desktop_from_before)
{
    auto bus = SessionBus::create();
    ASSERT_TRUE(bus);
    GnomeVirtualDisplays virtual_displays(*bus);
    auto const before_restart = virtual_displays.make(desktop(800, 600, 60));
    ASSERT_TRUE(before_restart) << before_restart.error().message;

    session().restart_mutter();
    ASSERT_TRUE(session().ready());
    auto other_bus = SessionBus::create();
    ASSERT_TRUE(other_bus);
    GnomeVirtualDisplays other(*other_bus);
    auto const after_restart = other.make(desktop(800, 600, 60));
    ASSERT_TRUE(after_restart) << after_restart.error().message;
    EXPECT_NE(*after_restart, *before_restart);
    // And the hub's back end forgot the desktop that went with the Mutter before.
    EXPECT_TRUE(MutterSession::wait_for([&] { return virtual_displays.frames(*before_restart) == 0; }));
}

// The listing used to be a call to Mutter on the UI thread each time: ten seconds of a frozen window
// on a stalled Mutter, and no displays at all (and a stale list) once Mutter had gone.
TEST_F(GnomeBackEnd, the_list_answers_at_once_from_the_last_state_and_follows_mutter_leaving_and_coming_back)
{
    Hub hub;
    auto const real = hub.listed();
    auto other_bus = SessionBus::create();
    ASSERT_TRUE(other_bus);
    GnomeVirtualDisplays other(*other_bus);
    ASSERT_TRUE(other.make(desktop(800, 600, 60)));
    ASSERT_TRUE(hub.settles([&](Listing const& listed) { return listed.size() == real.size() + 1; }));
    auto const with_other = hub.listed();

    session().pause_mutter();
    auto stalled = std::async(std::launch::async, [&] { return hub.displays().active_displays(); });
    bool const answered = stalled.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    session().resume_mutter();
    ASSERT_TRUE(answered) << "the listing waited for a stalled Mutter";
    auto const listed_while_stalled = stalled.get();
    ASSERT_TRUE(listed_while_stalled) << listed_while_stalled.error().message;
    EXPECT_EQ(*listed_while_stalled, with_other);

    // The other program's monitor ends with its Mutter; the real monitors stay listed meanwhile.
    session().stop_mutter();
    EXPECT_TRUE(hub.settles([&](Listing const& listed) { return ids_of(listed) == ids_of(real); }));
    int const changes = hub.changes();
    session().restart_mutter();
    ASSERT_TRUE(session().ready());
    EXPECT_TRUE(hub.settles([&](Listing const& listed) { return hub.changes() > changes && ids_of(listed) == ids_of(real); }))
        << "nobody was told Mutter came back";
}

// Every virtual desktop used to be "MetaVendor", as Mutter calls all of its virtual monitors.
TEST_F(GnomeBackEnd, a_virtual_desktop_carries_the_name_it_was_given_and_real_monitors_keep_gnomes)
{
    zo::runtime::ManualExecutor ui;
    zo::runtime::BackgroundRuntime background;
    auto platform = create_gnome_platform(ui, background);
    ASSERT_TRUE(platform) << platform.error().message;
    auto const real = platform->displays->active_displays();
    ASSERT_TRUE(real);
    std::map<uint32_t, std::string> named;
    for (char const* name : { "Left desk", "Right desk" }) {
        auto config = desktop(800, 600, 60);
        config.name = name;
        auto const made = platform->virtual_displays->create_display(config);
        ASSERT_TRUE(made && made->has_value());
        named[**made] = name;
    }
    ASSERT_TRUE(ui.run_until(
        [&] {
            auto listed = platform->displays->active_displays();
            return listed && listed->size() == real->size() + 2;
        },
        patience));
    auto const listed = platform->displays->active_displays();
    ASSERT_TRUE(listed);
    for (auto const& facts : *listed) {
        SCOPED_TRACE(facts.id);
        ASSERT_TRUE(facts.screen);
        if (auto found = named.find(facts.id); found != named.end())
            EXPECT_EQ(facts.screen->localized_name, found->second);
        else
            EXPECT_EQ(facts.screen->localized_name, find(*real, facts.id)->screen->localized_name);
    }
}
