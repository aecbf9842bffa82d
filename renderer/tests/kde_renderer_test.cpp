// The renderer in a KDE Plasma session: a real process against a copy of kwin_wayland on its virtual
// back end with PipeWire, on a session bus of the test's own (the KDE back end's test session). KWin
// grants its screencast global only to a program whose installed launcher entry asks for it and
// leads to it; a renderer run from a build folder has none, and one granted the package's entry
// (its Exec pointed at the build's renderer) records KWin's outputs. The test reads the glasses'
// output back through a stream of its own.

#include "renderer_run.hpp"
#include "fake_pointer.hpp"
#include "wayland_client.hpp"

#include <platform/kde/tests/kwin_session.hpp>

#include <linux_displays/kwin_ids.hpp>
#include <linux_media/pipewire_capture.hpp>

#include <zkde-screencast-unstable-v1-client-protocol.h>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

namespace zo::renderer {
namespace {

using namespace testing;
using zelo_orbyx::platform::kde::testing::KwinSession;

common_zox::RenderingWindow output_record(std::string const& connector, int32_t x, bool primary)
{
    return monitor_record(static_cast<uint32_t>(x + 1), connector, x, 0, 1920, 1080, primary);
}

// An output of KWin's, read by the test through the screencast global its own entry grants it.
class OutputReader {
public:
    explicit OutputReader(std::string const& name)
    {
        m_display = wl_display_connect(zelo_orbyx::platform::kde::testing::kwin_socket);
        if (!m_display)
            return;
        m_registry = wl_display_get_registry(m_display);
        wl_registry_add_listener(m_registry, &registry_listener, this);
        wl_display_roundtrip(m_display);
        wl_display_roundtrip(m_display);
        wl_output* target = nullptr;
        for (auto const& output : m_outputs) {
            if (output.name == name)
                target = output.proxy;
        }
        if (!target || !m_screencast) {
            m_why = !m_screencast ? "KWin grants the test no screencast global" : "KWin names no output " + name;
            return;
        }
        static constexpr zkde_screencast_stream_unstable_v1_listener stream_listener {
            .closed = [](void* data, zkde_screencast_stream_unstable_v1*) { static_cast<OutputReader*>(data)->m_why = "KWin closed the stream"; },
            .created = [](void* data, zkde_screencast_stream_unstable_v1*, uint32_t node) { static_cast<OutputReader*>(data)->m_node = node; },
            .failed = [](void* data, zkde_screencast_stream_unstable_v1*, char const* error) { static_cast<OutputReader*>(data)->m_why = std::string("KWin: ") + error; },
        };
        m_stream = zkde_screencast_unstable_v1_stream_output(m_screencast, target, ZKDE_SCREENCAST_UNSTABLE_V1_POINTER_HIDDEN);
        zkde_screencast_stream_unstable_v1_add_listener(m_stream, &stream_listener, this);
        while (!m_node && m_why.empty() && wl_display_dispatch(m_display) >= 0) { }
        if (!m_node)
            return;
        zo::linux_media::CaptureHandlers handlers;
        handlers.frame = [this](zo::linux_media::CapturedFrame const& frame) {
            std::lock_guard lock(m_mutex);
            m_width = frame.width;
            m_height = frame.height;
            zo::linux_media::copy_as_bgrx(frame, m_pixels);
        };
        auto capture = zo::linux_media::PipeWireCapture::connect(*m_node, { 30, -1, {} }, std::move(handlers));
        if (capture)
            m_capture = std::move(*capture);
        else
            m_why = capture.error().message;
    }

    ~OutputReader()
    {
        m_capture.reset();
        if (m_stream)
            zkde_screencast_stream_unstable_v1_close(m_stream);
        for (auto& output : m_outputs)
            wl_output_destroy(output.proxy);
        if (m_screencast)
            zkde_screencast_unstable_v1_destroy(m_screencast);
        if (m_registry)
            wl_registry_destroy(m_registry);
        if (m_display)
            wl_display_disconnect(m_display);
    }

    bool reading() const { return m_capture != nullptr; }
    std::string const& why() const { return m_why; }

    // At a fraction of the output's width and height.
    Colour pixel(double x, double y)
    {
        std::lock_guard lock(m_mutex);
        if (m_pixels.empty())
            return { -1, -1, -1 };
        auto const px = static_cast<uint32_t>(x * m_width);
        auto const py = static_cast<uint32_t>(y * m_height);
        uint8_t const* at = m_pixels.data() + (std::size_t { py } * m_width + px) * 4;
        return { at[2], at[1], at[0] };
    }

private:
    struct Output {
        wl_output* proxy { nullptr };
        std::string name;
    };

    static void on_global(void* data, wl_registry* registry, uint32_t global, char const* interface, uint32_t version)
    {
        auto* self = static_cast<OutputReader*>(data);
        if (std::strcmp(interface, wl_output_interface.name) == 0) {
            auto& output = self->m_outputs.emplace_back();
            output.proxy = static_cast<wl_output*>(wl_registry_bind(registry, global, &wl_output_interface, std::min(version, 4u)));
            wl_output_add_listener(output.proxy, &output_listener, &output);
        } else if (std::strcmp(interface, zkde_screencast_unstable_v1_interface.name) == 0) {
            self->m_screencast = static_cast<zkde_screencast_unstable_v1*>(wl_registry_bind(registry, global, &zkde_screencast_unstable_v1_interface, 1));
        }
    }
    static constexpr wl_registry_listener registry_listener { .global = on_global, .global_remove = [](void*, wl_registry*, uint32_t) { } };
    static constexpr wl_output_listener output_listener {
        .geometry = [](void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, char const*, char const*, int32_t) { },
        .mode = [](void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) { },
        .done = [](void*, wl_output*) { },
        .scale = [](void*, wl_output*, int32_t) { },
        .name = [](void* data, wl_output*, char const* name) { static_cast<Output*>(data)->name = name; },
        .description = [](void*, wl_output*, char const*) { },
    };

    wl_display* m_display { nullptr };
    wl_registry* m_registry { nullptr };
    zkde_screencast_unstable_v1* m_screencast { nullptr };
    zkde_screencast_stream_unstable_v1* m_stream { nullptr };
    std::list<Output> m_outputs;
    std::optional<uint32_t> m_node;
    std::string m_why;
    std::unique_ptr<zo::linux_media::PipeWireCapture> m_capture;
    std::mutex m_mutex;
    uint32_t m_width { 0 };
    uint32_t m_height { 0 };
    std::vector<uint8_t> m_pixels;
};


std::string text_of(std::optional<std::pair<int, int>> const& point)
{
    return point ? std::to_string(point->first) + "," + std::to_string(point->second) : "unknown";
}

// The package's launcher entry for the renderer, with its Exec pointed at the renderer of this build,
// as installing the package points it at the installed one.
std::string renderer_entry()
{
    std::ifstream file(ZO_PACKAGE_ENTRY);
    std::stringstream text;
    text << file.rdbuf();
    return std::regex_replace(text.str(), std::regex("\nExec=[^\n]*"), "\nExec=" + std::filesystem::canonical(ZO_RENDERER_PATH).string());
}

// An output as the hub lists it, with the id it gives it.
common_zox::RenderingWindow listed_output(std::string const& connector, int32_t x, bool primary)
{
    auto record = output_record(connector, x, primary);
    record.id = zo::linux_displays::kwin_display_id(connector, {});
    return record;
}

class RendererOnKdeGranted : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (auto why = KwinSession::unavailable())
            GTEST_SKIP() << *why;
        m_session.emplace(KwinSession::Options { .granted = true, .entries = { { "org.zeloorbyx.ArSpace.desktop", renderer_entry() } } });
        ASSERT_TRUE(m_session->ready());
    }

    std::map<std::string, std::string> variables() const
    {
        return { { "WAYLAND_DISPLAY", zelo_orbyx::platform::kde::testing::kwin_socket }, { "ZELO_ORBYX_SOCKET_DIR", m_hub.folder().string() } };
    }

    std::optional<KwinSession> m_session;
    Hub m_hub;
    common_zox::RenderingWindow m_desktop = listed_output("Virtual-0", 0, true);
    common_zox::RenderingWindow m_glasses = listed_output("Virtual-1", 1920, false);
};

// The package's entry is what grants the renderer KWin's globals: a wrong interface name or an Exec
// KWin does not match fails here with the refusal.
TEST_F(RendererOnKdeGranted, granted_the_packages_entry_the_renderer_records_the_panels_output_by_the_hubs_id)
{
    Renderer renderer(common_zox::CliArgs { m_glasses, "13525", { m_desktop, m_glasses } }, variables());
    ASSERT_TRUE(m_hub.accept()) << renderer.output();
    EXPECT_TRUE(eventually([&] { return renderer.output("stdout").find("panel " + std::to_string(m_desktop.id) + ": recording Virtual-0 through PipeWire node") != std::string::npos; },
        3 * patience))
        << renderer.output();
    m_hub.close_link();
    EXPECT_EQ(renderer.exit_status(), 0) << renderer.output();
    auto const out = renderer.output("stdout");
    EXPECT_EQ(out.substr(0, out.find('\n')),
        "AR space on the glasses' monitor Virtual-1; panels: \"Virtual-0\" (id " + std::to_string(m_desktop.id)
            + ", 1920x1080 at 0,0); capture: KWin's screencast global through PipeWire");
    EXPECT_NE(out.find("pointer mover: KWin's fake input"), std::string::npos) << out;
    EXPECT_EQ(renderer.output("stderr"), "");
}

// KWin fills an output's stream when the back end tells it the output was drawn, which its DRM and
// nested back ends do and its virtual one does not: on the virtual back end the streams start and no
// frame ever comes, and the test says so instead of failing.
TEST_F(RendererOnKdeGranted, the_glasses_output_shows_the_other_outputs_picture_until_it_is_deactivated)
{
    TwoColourWindow picture(zelo_orbyx::platform::kde::testing::kwin_socket, "Virtual-0");
    ASSERT_TRUE(picture.ready());
    Renderer renderer(common_zox::CliArgs { m_glasses, "13525", { m_desktop, m_glasses } }, variables());
    ASSERT_TRUE(m_hub.accept()) << renderer.output();
    OutputReader reader("Virtual-1");
    ASSERT_TRUE(reader.reading()) << reader.why();
    if (!eventually([&] { return reader.pixel(0.5, 0.5).red >= 0; }))
        GTEST_SKIP() << "KWin sends no frames of its outputs here (its virtual back end never tells a stream that its output was drawn)";

    EXPECT_TRUE(eventually([&] {
        picture.paint(red, blue);
        return reader.pixel(0.25, 0.5).near(red) && reader.pixel(0.75, 0.5).near(blue);
    }, 3 * patience))
        << "left " << reader.pixel(0.25, 0.5) << ", right " << reader.pixel(0.75, 0.5) << "\n" << renderer.output();

    m_hub.send(common_zox::ServerMessage::Deactivate(m_desktop));
    EXPECT_TRUE(eventually([&] { return reader.pixel(0.25, 0.5).near(background) && reader.pixel(0.75, 0.5).near(background); }))
        << "left " << reader.pixel(0.25, 0.5) << ", right " << reader.pixel(0.75, 0.5) << "\n" << renderer.output();
}

// The pointer as KWin reports it: away from where the renderer puts it, then on the middle of the
// panel's output once the hub sends it into the AR space.
TEST_F(RendererOnKdeGranted, the_pointer_goes_through_fake_input_to_the_middle_of_the_panels_output)
{
    FakePointer hand(zelo_orbyx::platform::kde::testing::kwin_socket, "renderer tests");
    ASSERT_TRUE(hand.ready());
    hand.move_to(300, 200);
    ASSERT_TRUE(eventually([&] { return KwinSession::pointer() == std::pair(300, 200); })) << text_of(KwinSession::pointer());
    Renderer renderer(common_zox::CliArgs { m_glasses, "13525", { m_desktop } }, variables());
    ASSERT_TRUE(m_hub.accept()) << renderer.output();
    ASSERT_TRUE(eventually([&] { return renderer.output("stdout").find("recording Virtual-0") != std::string::npos; }, 3 * patience)) << renderer.output();

    m_hub.send(common_zox::ServerMessage::MoveMouseToVuVuzev());
    EXPECT_TRUE(eventually([&] { return KwinSession::pointer() == std::pair(960, 540); })) << text_of(KwinSession::pointer()) << "\n" << renderer.output();
    EXPECT_EQ(KwinSession::evaluate("workspace.activeScreen"), "0");
    EXPECT_EQ(renderer.output("stderr"), "");
}

// PipeWire killed and started again: the stream KWin gave ends, the renderer says so once, keeps
// running, and records the output again once PipeWire is back.
TEST_F(RendererOnKdeGranted, a_panel_whose_stream_ends_goes_with_one_line_and_comes_back_with_pipewire)
{
    Renderer renderer(common_zox::CliArgs { m_glasses, "13525", { m_desktop } }, variables());
    ASSERT_TRUE(m_hub.accept()) << renderer.output();
    std::string const recording = "panel " + std::to_string(m_desktop.id) + ": recording Virtual-0 through PipeWire node";
    auto const recorded = [&] {
        auto const out = renderer.output("stdout");
        int count = 0;
        for (auto at = out.find(recording); at != std::string::npos; at = out.find(recording, at + 1))
            ++count;
        return count;
    };
    ASSERT_TRUE(eventually([&] { return recorded() == 1; }, 3 * patience)) << renderer.output();

    m_session->kill_pipewire();
    std::string const ended = "panel " + std::to_string(m_desktop.id) + ": the stream of Virtual-0 ended (";
    EXPECT_TRUE(eventually([&] { return renderer.output("stderr").find(ended) != std::string::npos; })) << renderer.output();
    // While PipeWire is away the renderer keeps asking KWin, and says why once.
    std::this_thread::sleep_for(3s);
    auto const err = renderer.output("stderr");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("it is not shown until it comes back"), std::string::npos) << err;
    EXPECT_TRUE(renderer.running()) << renderer.output();

    m_session->restart_pipewire();
    EXPECT_TRUE(eventually([&] { return recorded() == 2; }, 4 * patience)) << renderer.output();
    EXPECT_TRUE(renderer.running()) << renderer.output();
}

TEST(RendererOnKde, run_from_a_build_folder_it_says_in_one_line_that_kde_grants_capture_only_to_the_installed_package_and_asks_the_portal)
{
    if (auto why = KwinSession::unavailable())
        GTEST_SKIP() << *why;
    KwinSession session({ .granted = false, .entries = {} });
    ASSERT_TRUE(session.ready());
    Hub hub;
    auto const desktop = output_record("Virtual-0", 0, true);
    auto const glasses = output_record("Virtual-1", 1920, false);
    Renderer renderer(common_zox::CliArgs { glasses, "13525", { desktop, glasses } },
        { { "WAYLAND_DISPLAY", zelo_orbyx::platform::kde::testing::kwin_socket }, { "ZELO_ORBYX_SOCKET_DIR", hub.folder().string() } });
    ASSERT_TRUE(hub.accept()) << renderer.output();
    // The test's session bus has no portal: that is said in a line of its own, and the renderer
    // runs on without the panels.
    EXPECT_TRUE(eventually([&] { return renderer.output("stderr").find("portal: xdg-desktop-portal is not on the session bus") != std::string::npos; }))
        << renderer.output();
    EXPECT_TRUE(renderer.running()) << renderer.output();
    auto const err = renderer.output("stderr");
    EXPECT_NE(err.find("kde: KDE grants screen capture only to the installed package"), std::string::npos) << err;
    EXPECT_NE(err.find(ZO_RENDERER_PATH), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    hub.close_link();
    EXPECT_EQ(renderer.exit_status(), 0) << renderer.output();
}
}
}
