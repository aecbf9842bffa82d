// The renderer in a KDE Plasma session: a real process against a copy of kwin_wayland on its virtual
// back end with PipeWire, on a session bus of the test's own (the KDE back end's test session). KWin
// grants its screencast global only to a program whose installed launcher entry asks for it and
// leads to it; a renderer run from a build folder has none.

#include "renderer_run.hpp"

#include <platform/kde/tests/kwin_session.hpp>

#include <gtest/gtest.h>

namespace zo::renderer {
namespace {

using namespace testing;
using zelo_orbyx::platform::kde::testing::KwinSession;

common_zox::RenderingWindow output_record(std::string const& connector, int32_t x, bool primary)
{
    common_zox::RenderingWindow record;
    record.id = static_cast<uint32_t>(x + 1);
    record.name = "Display " + std::to_string(record.id);
    record.monitor_handle_name = "Monitor #0";
    record.friendly_name = connector;
    record.x = x;
    record.width = 1920;
    record.height = 1080;
    record.scale_factor = 1;
    record.frequency = 60;
    record.is_primary = primary;
    return record;
}

TEST(RendererOnKde, run_from_a_build_folder_it_says_in_one_line_that_kde_grants_capture_only_to_the_installed_package)
{
    if (auto why = KwinSession::unavailable())
        GTEST_SKIP() << *why;
    KwinSession session({ .granted = false });
    ASSERT_TRUE(session.ready());
    Hub hub;
    auto const desktop = output_record("Virtual-0", 0, true);
    auto const glasses = output_record("Virtual-1", 1920, false);
    Renderer renderer(common_zox::CliArgs { glasses, "13525", { desktop, glasses } },
        { { "WAYLAND_DISPLAY", zelo_orbyx::platform::kde::testing::kwin_socket }, { "ZELO_ORBYX_SOCKET_DIR", hub.folder().string() } });
    EXPECT_EQ(renderer.exit_status(), 71) << renderer.output();
    auto const err = renderer.output("stderr");
    EXPECT_NE(err.find("kde: KDE grants screen capture only to the installed package"), std::string::npos) << err;
    EXPECT_NE(err.find(ZO_RENDERER_PATH), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

}
}
