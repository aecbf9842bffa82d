// The renderer in a GNOME session: a real process against a headless Mutter with PipeWire and
// WirePlumber on a session bus of the test's own (the GNOME back end's test session), drawing
// through Mesa's software rasteriser. The test shows a picture of its own on one of Mutter's
// monitors, plays the hub's side of the socket, and reads the glasses' monitor back through a
// ScreenCast stream of its own.

#include "mutter_reader.hpp"
#include "renderer_run.hpp"
#include "wayland_client.hpp"

#include <platform/gnome/tests/mutter_session.hpp>

#include <linux_displays/mutter_ids.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <regex>

namespace zo::renderer {
namespace {

using namespace testing;
using zelo_orbyx::platform::gnome::testing::MutterSession;

constexpr char const* wayland_socket = "zo-test-wayland";

common_zox::RenderingWindow monitor_record(std::string const& connector, std::string const& serial, int32_t x, uint32_t width, uint32_t height, bool primary)
{
    auto const id = zo::linux_displays::mutter_display_id(connector, "MetaVendor", "MetaVirtualMonitor", serial, "");
    return testing::monitor_record(id, connector, x, 0, width, height, primary);
}

class RendererOnGnome : public ::testing::Test {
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
    }

    std::map<std::string, std::string> variables() const
    {
        return { { "WAYLAND_DISPLAY", wayland_socket }, { "ZELO_ORBYX_SOCKET_DIR", m_hub.folder().string() } };
    }

    std::optional<MutterSession> m_session;
    Hub m_hub;
    // Mutter's headless monitors, left to right, as the hub lists them.
    common_zox::RenderingWindow m_desktop = monitor_record("Meta-0", "0x00", 0, 1920, 1080, true);
    common_zox::RenderingWindow m_glasses = monitor_record("Meta-1", "0x01", 1920, 1280, 720, false);
};

TEST_F(RendererOnGnome, the_glasses_monitor_shows_the_other_monitors_picture_upright_and_follows_the_hubs_cards)
{
    TwoColourWindow picture(wayland_socket, "Meta-0");
    ASSERT_TRUE(picture.ready());
    Renderer renderer(common_zox::CliArgs { m_glasses, "13525", { m_desktop, m_glasses } }, variables());
    ASSERT_TRUE(m_hub.accept()) << renderer.output();
    MonitorReader glasses("Meta-1", MonitorReader::Cursor::Hidden);
    ASSERT_TRUE(glasses.reading());

    // The picture is painted again while the test waits: now and then Mutter leaves a client's single
    // repaint out of its screen casts for good (the renderer takes every frame Mutter sends, and none
    // with the new picture came), which no renderer can show.
    EXPECT_TRUE(eventually([&] {
        picture.paint(red, blue);
        return glasses.pixel(0.25, 0.5).near(red) && glasses.pixel(0.75, 0.5).near(blue);
    }, 3 * patience))
        << "left " << glasses.pixel(0.25, 0.5) << ", right " << glasses.pixel(0.75, 0.5) << "\n" << renderer.output();

    EXPECT_TRUE(eventually([&] {
        picture.paint(green, green);
        return glasses.pixel(0.25, 0.5).near(green) && glasses.pixel(0.75, 0.5).near(green);
    })) << "left " << glasses.pixel(0.25, 0.5) << ", right " << glasses.pixel(0.75, 0.5) << "\n" << renderer.output();

    m_hub.send(common_zox::ServerMessage::Deactivate(m_desktop));
    EXPECT_TRUE(eventually([&] { return glasses.pixel(0.25, 0.5).near(background) && glasses.pixel(0.75, 0.5).near(background); }))
        << "left " << glasses.pixel(0.25, 0.5) << ", right " << glasses.pixel(0.75, 0.5) << "\n" << renderer.output();

    m_hub.send(common_zox::ServerMessage::Activate(m_desktop));
    EXPECT_TRUE(eventually([&] {
        picture.paint(blue, red);
        return glasses.pixel(0.25, 0.5).near(blue) && glasses.pixel(0.75, 0.5).near(red);
    }, 3 * patience))
        << "left " << glasses.pixel(0.25, 0.5) << ", right " << glasses.pixel(0.75, 0.5) << "\n" << renderer.output();

    m_hub.close_link();
    EXPECT_EQ(renderer.exit_status(), 0) << renderer.output();
    auto const out = renderer.output("stdout");
    EXPECT_EQ(out.substr(0, out.find('\n')),
        "AR space on the glasses' monitor Meta-1; panels: \"Meta-0\" (id " + std::to_string(m_desktop.id)
            + ", 1920x1080 at 0,0); capture: GNOME's ScreenCast through PipeWire");
}

TEST_F(RendererOnGnome, the_pointer_goes_to_the_desktop_in_view_and_a_killed_renderer_leaves_no_session)
{
    int const screen_casts = sessions_of("org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast/Session");
    int const remote_desktops = sessions_of("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop/Session");
    MonitorReader desktop("Meta-0", MonitorReader::Cursor::Metadata);
    ASSERT_TRUE(desktop.reading());
    Renderer renderer(common_zox::CliArgs { m_glasses, "13525", { m_desktop } }, variables());
    ASSERT_TRUE(m_hub.accept()) << renderer.output();
    ASSERT_TRUE(eventually([&] { return renderer.output("stdout").find("recording Meta-0") != std::string::npos; }, 3 * patience)) << renderer.output();

    m_hub.send(common_zox::ServerMessage::MoveMouseToVuVuzev());
    EXPECT_TRUE(eventually([&] { return desktop.cursor() == std::pair(960, 540); }))
        << (desktop.cursor() ? std::to_string(desktop.cursor()->first) + "," + std::to_string(desktop.cursor()->second) : "no cursor") << "\n"
        << renderer.output();
    EXPECT_EQ(sessions_of("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop/Session"), remote_desktops + 1);

    renderer.kill();
    EXPECT_TRUE(eventually([&] {
        return sessions_of("org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast/Session") == screen_casts + 1
            && sessions_of("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop/Session") == remote_desktops;
    })) << sessions_of("org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast/Session") << " screen casts, "
        << sessions_of("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop/Session") << " remote desktops";
}

// Catches a desktop's stream that Mutter fills with cursor-only buffers: each such buffer resets
// Mutter's frame-rate limit, so that the frame painted right after it is dropped and many single
// repaints never reached the glasses unless the desktop was painted once more.
TEST_F(RendererOnGnome, every_single_repaint_of_the_desktop_reaches_the_glasses)
{
    TwoColourWindow picture(wayland_socket, "Meta-0");
    ASSERT_TRUE(picture.ready());
    Renderer renderer(common_zox::CliArgs { m_glasses, "13525", { m_desktop } }, variables());
    ASSERT_TRUE(m_hub.accept()) << renderer.output();
    MonitorReader glasses("Meta-1", MonitorReader::Cursor::Hidden);
    ASSERT_TRUE(glasses.reading());
    ASSERT_TRUE(eventually([&] {
        picture.paint(blue, blue);
        return glasses.pixel(0.5, 0.5).near(blue);
    }, 3 * patience)) << renderer.output();

    // Pauses of a few refresh intervals, so that each repaint is a frame of its own.
    int const pauses_ms[] = { 40, 75, 30, 55, 90, 35, 60, 45, 80, 50, 65, 40, 70, 35, 85, 50, 30, 60, 95, 45, 55, 75, 40, 65 };
    std::string missed;
    for (size_t i = 0; i < std::size(pauses_ms); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pauses_ms[i]));
        Colour const wanted = i % 2 == 0 ? red : green;
        picture.paint(wanted, wanted);
        if (!eventually([&] { return glasses.pixel(0.5, 0.5).near(wanted); }, 2s))
            missed += " " + std::to_string(i);
    }
    EXPECT_EQ(missed, "") << "repaints that never reached the glasses:" << missed << "\n" << renderer.output();
}

// PipeWire killed and started again: the panel goes with one line and comes back.
TEST_F(RendererOnGnome, a_panel_whose_stream_ends_goes_with_one_line_and_comes_back_with_pipewire)
{
    TwoColourWindow picture(wayland_socket, "Meta-0");
    ASSERT_TRUE(picture.ready());
    Renderer renderer(common_zox::CliArgs { m_glasses, "13525", { m_desktop } }, variables());
    ASSERT_TRUE(m_hub.accept()) << renderer.output();
    {
        MonitorReader glasses("Meta-1", MonitorReader::Cursor::Hidden);
        ASSERT_TRUE(glasses.reading());
        // Painted again while the test waits, as in the test above.
        ASSERT_TRUE(eventually([&] {
            picture.paint(red, blue);
            return glasses.pixel(0.25, 0.5).near(red) && glasses.pixel(0.75, 0.5).near(blue);
        }, 3 * patience)) << renderer.output();
    }

    m_session->kill_pipewire();
    EXPECT_TRUE(eventually([&] { return renderer.output("stderr").find("it is not shown until it comes back") != std::string::npos
                                     || renderer.output("stderr").find("PipeWire is not running") != std::string::npos; }))
        << renderer.output();
    // While PipeWire is away the renderer keeps trying, and says so once.
    std::this_thread::sleep_for(3s);
    auto const err = renderer.output("stderr");
    EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_TRUE(renderer.running()) << renderer.output();
    m_session->restart_pipewire();

    MonitorReader glasses("Meta-1", MonitorReader::Cursor::Hidden);
    ASSERT_TRUE(glasses.reading()) << renderer.output();
    EXPECT_TRUE(eventually([&] {
        picture.paint(red, blue);
        return glasses.pixel(0.25, 0.5).near(red) && glasses.pixel(0.75, 0.5).near(blue);
    }, 4 * patience))
        << "left " << glasses.pixel(0.25, 0.5) << ", right " << glasses.pixel(0.75, 0.5) << "\n" << renderer.output();
}

}
}
