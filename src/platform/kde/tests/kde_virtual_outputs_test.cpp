// The KDE back end's virtual outputs made, listed and removed, against the stand-in for KWin's
// screencast global (kwin_stand_in.hpp) in a private session with PipeWire: the hub's own PipeWire
// consumer negotiates with the stand-in's stream as with KWin's, and a separate connection sees the
// outputs come and go. The stand-in's own account of its outputs is the check that does not go
// through the back end.

#include <platform/kde/kde_virtual_displays.hpp>
#include <platform/kde/kwin_connection.hpp>
#include <platform/kde/tests/kde_hub.hpp>
#include <platform/kde/tests/kwin_stand_in.hpp>
#include <linux_displays/edid.hpp>
#include <platform/tests/desktop_holder.hpp>
#include <platform/linux/tests/private_session.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace zelo_orbyx::platform;
using namespace zelo_orbyx::platform::kde;
using zelo_orbyx::platform::kde::testing::desktop;
using zelo_orbyx::platform::kde::testing::find;
using zelo_orbyx::platform::kde::testing::Hub;
using zelo_orbyx::platform::kde::testing::KwinStandIn;
using zelo_orbyx::platform::kde::testing::Listing;
using zelo_orbyx::platform::kde::testing::StandInOutput;

namespace {

constexpr char const* stand_in_socket = "zo-test-kwin-stand-in";

// A private session with PipeWire and WirePlumber, and the stand-in as its compositor.
class StandInSession : public linux_common::testing::PrivateSession {
public:
    static std::optional<std::string> unavailable() { return missing({ "dbus-daemon", "pipewire", "wireplumber" }); }

    StandInSession()
        : PrivateSession(true)
    {
        auto started = KwinStandIn::start(stand_in_socket);
        EXPECT_TRUE(started) << "the stand-in did not start: " << started.error().message;
        if (started)
            m_stand_in = std::move(*started);
        setenv("WAYLAND_DISPLAY", stand_in_socket, 1);
    }

    ~StandInSession()
    {
        m_stand_in.reset();
        unsetenv("WAYLAND_DISPLAY");
    }

    KwinStandIn* stand_in() const { return m_stand_in.get(); }

private:
    std::unique_ptr<KwinStandIn> m_stand_in;
};

// The stand-in's outputs, one line each: "<name> <pixels>@<scale> at <x>", and "agreed <pixels>"
// once a consumer agreed to its stream's format.
std::vector<std::string> described(std::vector<StandInOutput> const& outputs)
{
    std::vector<std::string> lines;
    for (auto const& output : outputs) {
        auto line = fmt::format("{} {}x{}@{} at {}", output.name, output.width, output.height, output.scale, output.x);
        if (output.agreed_width || output.agreed_height)
            line += fmt::format(" agreed {}x{}", output.agreed_width, output.agreed_height);
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<std::string> const started_with = { "Virtual-0 1920x1080@1 at 0", "Virtual-1 1920x1080@1 at 1920" };

class KdeVirtualOutputs : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!StandInSession::unavailable())
            session = new StandInSession();
    }
    static void TearDownTestSuite()
    {
        delete session;
        session = nullptr;
    }
    void SetUp() override
    {
        if (auto why = StandInSession::unavailable())
            GTEST_SKIP() << *why;
        ASSERT_TRUE(session->stand_in());
    }
    // Every case starts from the outputs the stand-in started with: a case's last removal may still
    // be on its way when it ends.
    void TearDown() override
    {
        if (session && session->stand_in()) {
            EXPECT_TRUE(stand_in_holds(started_with)) << "outputs were left behind";
        }
    }

    // Until the stand-in's own account is `expected`; its account otherwise, for the failure.
    static ::testing::AssertionResult stand_in_holds(std::vector<std::string> const& expected)
    {
        if (linux_common::testing::PrivateSession::wait_for([&] { return described(session->stand_in()->outputs()) == expected; }))
            return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure() << "the stand-in holds:";
        for (auto const& line : described(session->stand_in()->outputs()))
            failure << "\n  " << line;
        return failure;
    }

    static std::shared_ptr<KwinConnection> connect()
    {
        auto connection = KwinConnection::connect();
        EXPECT_TRUE(connection) << connection.error().message;
        if (!connection)
            return nullptr;
        EXPECT_EQ((*connection)->screencast_version(), 3u);
        return *connection;
    }

    static inline StandInSession* session = nullptr;
};

}

TEST_F(KdeVirtualOutputs, a_virtual_desktop_is_an_output_kwin_lists_until_it_is_removed)
{
    Hub watcher;
    auto const before = watcher.listed();
    ASSERT_EQ(before.size(), 2u);
    auto connection = connect();
    ASSERT_TRUE(connection);
    KdeVirtualDisplays virtual_displays(connection);

    // Both named alike, as two desktops of the hub may be: KWin names an output after the name it
    // is given, and the hub knows an output by that name.
    auto const plain = virtual_displays.make(desktop(1280, 720));
    ASSERT_TRUE(plain) << plain.error().message;
    auto const sharp = virtual_displays.make(desktop(2560, 1440, true));
    ASSERT_TRUE(sharp) << sharp.error().message;
    EXPECT_NE(*plain, *sharp);
    auto const changes = watcher.changes;
    ASSERT_TRUE(watcher.settles([&](Listing const& listed) { return find(listed, *plain) && find(listed, *sharp); }));
    EXPECT_GT(watcher.changes, changes);
    auto const listed = watcher.listed();
    EXPECT_EQ(listed.size(), 4u);
    EXPECT_EQ(find(listed, *plain)->points_wide, 1280u);
    EXPECT_EQ(find(listed, *plain)->points_high, 720u);
    EXPECT_EQ(find(listed, *plain)->origin_x, 3840);
    EXPECT_EQ(find(listed, *plain)->screen->scale_factor, 1.0);
    // HiDPI: the pixels asked for, at scale 2.
    EXPECT_EQ(find(listed, *sharp)->points_wide, 1280u);
    EXPECT_EQ(find(listed, *sharp)->points_high, 720u);
    EXPECT_EQ(find(listed, *sharp)->origin_x, 3840 + 1280);
    EXPECT_EQ(find(listed, *sharp)->screen->scale_factor, 2.0);
    auto with_both = started_with;
    with_both.push_back("Virtual-ZeloDesktop 1280x720@1 at 3840 agreed 1280x720");
    with_both.push_back("Virtual-ZeloDesktop 2 2560x1440@2 at 5120 agreed 2560x1440");
    EXPECT_TRUE(stand_in_holds(with_both));

    virtual_displays.remove_display(*plain);
    EXPECT_TRUE(watcher.settles([&](Listing const& listed) { return !find(listed, *plain) && find(listed, *sharp); }));
    EXPECT_TRUE(stand_in_holds({ started_with[0], started_with[1], with_both[3] }));
    virtual_displays.remove_all();
    EXPECT_TRUE(watcher.settles([&](Listing const& listed) { return listed == before; }));
    EXPECT_TRUE(stand_in_holds(started_with));
}

// KWin takes a logical size and a scale, and its stream carries their product: the consumer must ask
// for that, or it agrees to nothing. A HiDPI mode is half the size asked for, rounded down, as on the
// other systems.
TEST_F(KdeVirtualOutputs, a_desktop_is_an_output_of_its_size_in_points_at_its_scale)
{
    struct {
        uint32_t width;
        uint32_t height;
        bool hi_dpi;
        uint32_t points_wide;
        uint32_t points_high;
        std::string in_stand_in;
    } const cases[] = {
        { 1366, 768, false, 1366, 768, "Virtual-ZeloDesktop 1366x768@1 at 3840 agreed 1366x768" },
        { 2560, 1440, true, 1280, 720, "Virtual-ZeloDesktop 2560x1440@2 at 3840 agreed 2560x1440" },
        { 1921, 1081, true, 960, 540, "Virtual-ZeloDesktop 1920x1080@2 at 3840 agreed 1920x1080" },
    };
    Hub watcher;
    auto connection = connect();
    ASSERT_TRUE(connection);
    KdeVirtualDisplays virtual_displays(connection);
    for (auto const& row : cases) {
        SCOPED_TRACE(fmt::format("{} x {}{}", row.width, row.height, row.hi_dpi ? " HiDPI" : ""));
        auto const made = virtual_displays.make(desktop(row.width, row.height, row.hi_dpi));
        ASSERT_TRUE(made) << made.error().message;
        ASSERT_TRUE(watcher.settles([&](Listing const& listed) { return find(listed, *made).has_value(); }));
        auto const facts = *find(watcher.listed(), *made);
        EXPECT_EQ(facts.points_wide, row.points_wide);
        EXPECT_EQ(facts.points_high, row.points_high);
        EXPECT_EQ(facts.screen->scale_factor, row.hi_dpi ? 2.0 : 1.0);
        EXPECT_TRUE(stand_in_holds({ started_with[0], started_with[1], row.in_stand_in }));
        virtual_displays.remove_display(*made);
        EXPECT_TRUE(stand_in_holds(started_with));
    }
}

// A refusal of KWin's own costs the hub that one desktop: nothing is left behind, the connection
// goes on, and the next desktop is made. The hub's shared checks keep sizes like this one from ever
// reaching a back end; here it is what makes KWin refuse.
TEST_F(KdeVirtualOutputs, a_virtual_output_kwin_refuses_is_no_display_and_the_next_one_is_made)
{
    Hub watcher;
    auto const before = watcher.listed();
    auto connection = connect();
    ASSERT_TRUE(connection);
    KdeVirtualDisplays virtual_displays(connection);

    auto const made = virtual_displays.create_display(desktop(20000, 20000));
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(*made, std::nullopt);
    auto const refused = virtual_displays.make(desktop(20000, 20000));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "kde: KWin refused the virtual output: Cannot make a virtual output of 20000 x 20000 at scale 1");
    EXPECT_FALSE(connection->lost());
    EXPECT_TRUE(stand_in_holds(started_with));
    EXPECT_EQ(watcher.listed(), before);

    auto const next = virtual_displays.create_display(desktop(1280, 720));
    ASSERT_TRUE(next) << next.error().message;
    ASSERT_TRUE(next->has_value());
    EXPECT_TRUE(watcher.settles([&](Listing const& listed) { return find(listed, **next).has_value(); }));
}

TEST_F(KdeVirtualOutputs, a_killed_hub_leaves_no_desktop_behind)
{
    Hub watcher;
    auto const before = watcher.listed();
    linux_common::testing::DesktopHolder holder(ZO_VIRTUAL_DESKTOP_HOLDER, "kde");
    auto const id = holder.id();
    ASSERT_NE(id, 0u) << "the holder said:\n" << holder.said();
    EXPECT_EQ(id, zo::linux_displays::display_id("Virtual-Held", std::nullopt));
    EXPECT_TRUE(watcher.settles([&](Listing const& listed) { return find(listed, id).has_value(); }));
    EXPECT_TRUE(stand_in_holds({ started_with[0], started_with[1], "Virtual-Held 1000x700@1 at 3840 agreed 1000x700" }));

    holder.kill();
    EXPECT_TRUE(watcher.settles([&](Listing const& listed) { return listed == before; }));
    EXPECT_TRUE(stand_in_holds(started_with));
}
