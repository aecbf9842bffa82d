// The renderer as the hub runs it: a real process against a private X server with the dummy driver,
// drawing through Mesa's software rasteriser, while the test plays the hub's side of the socket and
// reads back the pixels the X server shows.

// The hub's records before Xlib, whose event macros (ClientMessage) would otherwise hide their names.
#include <common_zox/json.hpp>
#include <linux_displays/edid.hpp>

#include "renderer_run.hpp"
#include <tests/x11/x_server.hpp>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zo::renderer {
namespace {

using namespace testing;

Colour pixel_at(::Display* x, int px, int py)
{
    XImage* image = XGetImage(x, DefaultRootWindow(x), px, py, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return { -1, -1, -1 };
    unsigned long const value = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return { static_cast<int>((value >> 16) & 0xff), static_cast<int>((value >> 8) & 0xff), static_cast<int>(value & 0xff) };
}

// A window on a desktop painted in two halves, left and right, as a picture whose mirror image
// would show.
class Picture {
public:
    Picture(::Display* x, int left, int top, int width, int height)
        : m_x(x)
        , m_width(width)
        , m_height(height)
    {
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        m_window = XCreateWindow(x, DefaultRootWindow(x), left, top, static_cast<unsigned>(width), static_cast<unsigned>(height), 0, CopyFromParent,
            InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        m_gc = XCreateGC(x, m_window, 0, nullptr);
        XMapRaised(x, m_window);
        XSync(x, False);
    }
    ~Picture()
    {
        XFreeGC(m_x, m_gc);
        XDestroyWindow(m_x, m_window);
        XSync(m_x, False);
    }

    void paint(Colour left, Colour right)
    {
        fill(left, 0, m_width / 2);
        fill(right, m_width / 2, m_width - m_width / 2);
        XSync(m_x, False);
    }

private:
    void fill(Colour colour, int from, int width)
    {
        XSetForeground(m_x, m_gc, static_cast<unsigned long>(colour.red) << 16 | static_cast<unsigned long>(colour.green) << 8 | static_cast<unsigned long>(colour.blue));
        XFillRectangle(m_x, m_window, m_gc, from, 0, static_cast<unsigned>(width), static_cast<unsigned>(m_height));
    }

    ::Display* m_x;
    ::Window m_window;
    GC m_gc;
    int m_width;
    int m_height;
};

common_zox::RenderingWindow monitor_record(std::string const& connector, int32_t x, bool primary)
{
    return testing::monitor_record(zo::linux_displays::display_id(connector, std::nullopt), connector, x, 0, 1920, 1080, primary);
}

std::pair<int, int> pointer_of(::Display* x)
{
    ::Window root = None;
    ::Window child = None;
    int root_x = 0;
    int root_y = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned buttons = 0;
    XQueryPointer(x, DefaultRootWindow(x), &root, &child, &root_x, &root_y, &window_x, &window_y, &buttons);
    return { root_x, root_y };
}

void move_pointer(::Display* x, int px, int py)
{
    XTestFakeMotionEvent(x, -1, px, py, CurrentTime);
    XSync(x, False);
}

class RendererOnX : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(m_server.x(), nullptr);
        ASSERT_TRUE(m_server.xrandr("--addmode DUMMY1 1920x1080_60.00"));
        ASSERT_TRUE(m_server.xrandr("--output DUMMY1 --mode 1920x1080_60.00 --right-of DUMMY0"));
    }

    std::map<std::string, std::string> variables() const
    {
        return { { "DISPLAY", m_server.display() }, { "ZELO_ORBYX_SOCKET_DIR", m_hub.folder().string() } };
    }

    Colour glasses_pixel(double x, double y) const
    {
        return pixel_at(m_server.x(), 1920 + static_cast<int>(1920 * x), static_cast<int>(1080 * y));
    }

    zo::testing::XServer m_server;
    Hub m_hub;
    common_zox::RenderingWindow m_desktop = monitor_record("DUMMY0", 0, true);
    common_zox::RenderingWindow m_glasses = monitor_record("DUMMY1", 1920, false);
};

TEST_F(RendererOnX, the_glasses_monitor_shows_the_desktop_upright_and_follows_its_changes_and_the_hubs_cards)
{
    Picture picture(m_server.x(), 0, 0, 1920, 1080);
    picture.paint(red, blue);
    Renderer renderer(common_zox::CliArgs { m_glasses, "13525", { m_desktop, m_glasses } }, variables());
    ASSERT_TRUE(m_hub.accept()) << renderer.output();

    EXPECT_TRUE(eventually([&] { return glasses_pixel(0.25, 0.5).near(red) && glasses_pixel(0.75, 0.5).near(blue); }))
        << "left " << glasses_pixel(0.25, 0.5) << ", right " << glasses_pixel(0.75, 0.5) << "\n" << renderer.output();

    picture.paint(green, green);
    EXPECT_TRUE(eventually([&] { return glasses_pixel(0.25, 0.5).near(green) && glasses_pixel(0.75, 0.5).near(green); }))
        << "left " << glasses_pixel(0.25, 0.5) << ", right " << glasses_pixel(0.75, 0.5);

    // A card's new resolution: frames scaled down to 480 lines still show the picture the right way round.
    picture.paint(blue, red);
    auto lower = m_desktop;
    lower.properties.capture_resolution = common_zox::Resolution::R480p;
    lower.properties.capture_fps = common_zox::Fps::F30;
    m_hub.send(common_zox::ServerMessage::Activate(lower));
    EXPECT_TRUE(eventually([&] { return glasses_pixel(0.25, 0.5).near(blue) && glasses_pixel(0.75, 0.5).near(red); }))
        << "left " << glasses_pixel(0.25, 0.5) << ", right " << glasses_pixel(0.75, 0.5) << "\n" << renderer.output();

    // A message that does not read costs nothing but itself.
    m_hub.send_text("{\"Deactivate\":{\"id\":\"one\"}}");
    m_hub.send(common_zox::ServerMessage::Deactivate(lower));
    EXPECT_TRUE(eventually([&] { return glasses_pixel(0.25, 0.5).near(background) && glasses_pixel(0.75, 0.5).near(background); }))
        << "left " << glasses_pixel(0.25, 0.5) << ", right " << glasses_pixel(0.75, 0.5);

    m_hub.send(common_zox::ServerMessage::Activate(m_desktop));
    EXPECT_TRUE(eventually([&] { return glasses_pixel(0.25, 0.5).near(blue) && glasses_pixel(0.75, 0.5).near(red); }))
        << "left " << glasses_pixel(0.25, 0.5) << ", right " << glasses_pixel(0.75, 0.5);

    m_hub.close_link();
    EXPECT_EQ(renderer.exit_status(), 0) << renderer.output();
    auto const out = renderer.output("stdout");
    EXPECT_EQ(out.substr(0, out.find('\n')),
        "AR space on the glasses' monitor DUMMY1; panels: \"DUMMY0\" (id " + std::to_string(m_desktop.id)
            + ", 1920x1080 at 0,0); capture: X11 shared memory with DAMAGE");
    EXPECT_NE(renderer.output("stderr").find("skipped a message that does not read"), std::string::npos) << renderer.output();
}

TEST_F(RendererOnX, the_pointer_goes_to_the_desktop_in_view_and_never_behind_the_ar_space)
{
    Renderer renderer(common_zox::CliArgs { m_glasses, "13525", { m_desktop } }, variables());
    ASSERT_TRUE(m_hub.accept()) << renderer.output();
    move_pointer(m_server.x(), 100, 200);

    m_hub.send(common_zox::ServerMessage::MoveMouseToVuVuzev());
    EXPECT_TRUE(eventually([&] { return pointer_of(m_server.x()) == std::pair(960, 540); }))
        << pointer_of(m_server.x()).first << "," << pointer_of(m_server.x()).second << "\n" << renderer.output();

    // Onto the covered monitor: back to the nearest point of the desktop in view.
    move_pointer(m_server.x(), 2500, 300);
    EXPECT_TRUE(eventually([&] { return pointer_of(m_server.x()) == std::pair(1919, 300); }))
        << pointer_of(m_server.x()).first << "," << pointer_of(m_server.x()).second << "\n" << renderer.output();
}

TEST_F(RendererOnX, the_settings_file_is_read_again_when_it_changes_and_one_that_does_not_read_is_named)
{
    Picture picture(m_server.x(), 0, 0, 1920, 1080);
    picture.paint(red, blue);
    Renderer renderer(common_zox::CliArgs { m_glasses, "13525", { m_desktop } }, variables());
    ASSERT_TRUE(m_hub.accept()) << renderer.output();
    EXPECT_TRUE(eventually([&] { return glasses_pixel(0.1, 0.5).near(red) && glasses_pixel(0.9, 0.5).near(blue); }))
        << glasses_pixel(0.1, 0.5) << " " << glasses_pixel(0.9, 0.5) << "\n" << renderer.output();

    // Half the height: the panel leaves the edges of the view empty.
    auto const file = renderer.data_folder() / "zelo_orbyx" / "ar_space.json";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << R"({"panel_height": 0.4, "curvature": 0})";
    EXPECT_TRUE(eventually([&] { return glasses_pixel(0.1, 0.5).near(background) && glasses_pixel(0.4, 0.5).near(red) && glasses_pixel(0.6, 0.5).near(blue); }))
        << glasses_pixel(0.1, 0.5) << " " << glasses_pixel(0.4, 0.5) << "\n" << renderer.output();

    std::ofstream(file) << R"({"panel_height": "small"})";
    EXPECT_TRUE(eventually([&] { return glasses_pixel(0.1, 0.5).near(red); })) << glasses_pixel(0.1, 0.5) << "\n" << renderer.output();
    EXPECT_TRUE(eventually([&] { return renderer.output("stderr").find("ERROR: the settings file " + file.string() + " does not read") != std::string::npos; }))
        << renderer.output();
}

// Pixels of the glasses' monitor around a point that are not the colour the desktop shows there.
int others_around(::Display* x, int centre_x, int centre_y, Colour colour)
{
    int const half = 60;
    XImage* image = XGetImage(x, DefaultRootWindow(x), centre_x - half, centre_y - half, 2 * half, 2 * half, AllPlanes, ZPixmap);
    if (!image)
        return -1;
    int count = 0;
    for (int py = 0; py < 2 * half; ++py) {
        for (int px = 0; px < 2 * half; ++px) {
            unsigned long const value = XGetPixel(image, px, py);
            Colour const seen { static_cast<int>((value >> 16) & 0xff), static_cast<int>((value >> 8) & 0xff), static_cast<int>(value & 0xff) };
            count += seen.near(colour) ? 0 : 1;
        }
    }
    XDestroyImage(image);
    return count;
}

TEST_F(RendererOnX, the_pointer_is_drawn_on_the_panel_of_its_desktop)
{
    Picture picture(m_server.x(), 0, 0, 1920, 1080);
    picture.paint(red, blue);
    Renderer renderer(common_zox::CliArgs { m_glasses, "13525", { m_desktop } }, variables());
    ASSERT_TRUE(m_hub.accept()) << renderer.output();
    move_pointer(m_server.x(), 1800, 1000);
    EXPECT_TRUE(eventually([&] { return others_around(m_server.x(), 1920 + 480, 540, red) == 0; }))
        << others_around(m_server.x(), 1920 + 480, 540, red) << "\n" << renderer.output();

    move_pointer(m_server.x(), 480, 540);
    EXPECT_TRUE(eventually([&] { return others_around(m_server.x(), 1920 + 480, 540, red) > 20; }))
        << others_around(m_server.x(), 1920 + 480, 540, red) << "\n" << renderer.output();

    move_pointer(m_server.x(), 1800, 1000);
    EXPECT_TRUE(eventually([&] { return others_around(m_server.x(), 1920 + 480, 540, red) == 0; }))
        << others_around(m_server.x(), 1920 + 480, 540, red) << "\n" << renderer.output();
}

// The first column of a row of the glasses' monitor (or of 1920 columns of it from `from`), after
// red, that is more blue than red: the middle of a desktop painted red and blue as the panel shows
// it, filtered.
std::optional<int> boundary_on_glasses(::Display* x, int row, int from = 0)
{
    XImage* image = XGetImage(x, DefaultRootWindow(x), 1920 + from, row, 1920, 1, AllPlanes, ZPixmap);
    if (!image)
        return std::nullopt;
    std::optional<int> found;
    bool seen_left = false;
    for (int px = 0; px < 1920 && !found; ++px) {
        unsigned long const value = XGetPixel(image, px, 0);
        Colour const seen { static_cast<int>((value >> 16) & 0xff), static_cast<int>((value >> 8) & 0xff), static_cast<int>(value & 0xff) };
        if (seen.near(red))
            seen_left = true;
        else if (seen_left && seen.blue > seen.red)
            found = px;
    }
    XDestroyImage(image);
    return found;
}

// The window that covers the glasses' monitor, found by its name.
std::optional<::Window> glasses_window(::Display* x)
{
    ::Window root = None;
    ::Window parent = None;
    ::Window* children = nullptr;
    unsigned count = 0;
    std::optional<::Window> found;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count))
        return found;
    for (unsigned i = 0; i < count; ++i) {
        char* name = nullptr;
        if (XFetchName(x, children[i], &name) && name) {
            if (std::string_view(name) == "Zelo Orbyx AR space (glasses)")
                found = children[i];
            XFree(name);
        }
    }
    if (children)
        XFree(children);
    return found;
}

TEST_F(RendererOnX, a_replayed_turn_of_the_head_to_the_right_moves_the_panels_to_the_left_by_its_angle_and_r_recentres)
{
    // Two and a half seconds of glasses that are never at rest (an accelerometer that shakes by
    // 0.05 g), so that no bias is known; two seconds still, for the bias; then five degrees to the
    // right in half a second, and stillness.
    auto const replay = m_hub.folder() / "turn.txt";
    {
        std::ofstream file(replay);
        file << "# seconds, gyro x y z (degrees a second), accelerometer x y z (g)\n";
        for (int ms = 1; ms <= 5500; ++ms) {
            double const shake = ms <= 2500 ? (ms % 2 ? 0.05 : -0.05) : 0;
            double const yaw_rate = ms > 4500 && ms <= 5000 ? -10 : 0;
            file << ms / 1000.0 << " 0 " << yaw_rate << " 0 0 1 " << shake << "\n";
        }
    }
    Picture picture(m_server.x(), 0, 0, 1920, 1080);
    picture.paint(red, blue);
    auto variables_with_replay = variables();
    variables_with_replay["ZELO_ORBYX_SENSOR_REPLAY"] = replay.string();
    Renderer renderer(common_zox::CliArgs { m_glasses, "13080", { m_desktop } }, variables_with_replay);
    ASSERT_TRUE(m_hub.accept()) << renderer.output();

    // First the line that says the tracking is calibrating; it goes once the glasses were still.
    auto const grey = [](Colour c) { return std::abs(c.red - c.green) < 20 && std::abs(c.green - c.blue) < 20 && c.red < 200; };
    EXPECT_TRUE(eventually([&] { return grey(glasses_pixel(0.3, 0.055)); })) << glasses_pixel(0.3, 0.055) << "\n" << renderer.output();
    EXPECT_TRUE(eventually([&] { return renderer.output("stdout").find("the gyro's bias is learned") != std::string::npos; })) << renderer.output();
    EXPECT_TRUE(eventually([&] { return glasses_pixel(0.3, 0.055).near(red); })) << glasses_pixel(0.3, 0.055) << "\n" << renderer.output();
    // The middle of the desktop is straight ahead (within the few pixels that filtering the capture
    // moves it) before the turn.
    std::optional<int> ahead;
    EXPECT_TRUE(eventually([&] {
        ahead = boundary_on_glasses(m_server.x(), 540);
        return ahead && std::abs(*ahead - 960) <= 8;
    })) << ahead.value_or(-1) << "\n" << renderer.output();

    EXPECT_TRUE(eventually([&] { return renderer.output("stdout").find("the replay ended") != std::string::npos; }, 20s)) << renderer.output();
    // The glasses show 23.5 degrees on 1080 lines: a point 5 degrees to the left of the view's
    // centre is 540 / tan(11.75°) · tan(5°) = 227 pixels left of the middle.
    double const expected = ahead.value_or(960) - 540 / std::tan(11.75 * M_PI / 180) * std::tan(5 * M_PI / 180);
    std::optional<int> turned;
    EXPECT_TRUE(eventually([&] {
        turned = boundary_on_glasses(m_server.x(), 540);
        return turned && std::abs(*turned - expected) <= 3;
    })) << "the middle of the desktop is at " << turned.value_or(-1) << ", not " << expected << "\n" << renderer.output();
    EXPECT_NE(renderer.output("stdout").find("motion sensor: the replay " + replay.string()), std::string::npos) << renderer.output();

    // R, with the AR space's window focused, centres the wall on the view again.
    auto const window = glasses_window(m_server.x());
    ASSERT_TRUE(window);
    XSetInputFocus(m_server.x(), *window, RevertToParent, CurrentTime);
    XTestFakeKeyEvent(m_server.x(), XKeysymToKeycode(m_server.x(), XK_r), True, CurrentTime);
    XTestFakeKeyEvent(m_server.x(), XKeysymToKeycode(m_server.x(), XK_r), False, CurrentTime);
    XSync(m_server.x(), False);
    std::optional<int> centred;
    EXPECT_TRUE(eventually([&] {
        centred = boundary_on_glasses(m_server.x(), 540);
        return centred && std::abs(*centred - *ahead) <= 1;
    })) << "the middle of the desktop is at " << centred.value_or(-1) << ", not " << ahead.value_or(-1) << "\n" << renderer.output();
}

TEST_F(RendererOnX, frames_of_a_turning_head_are_timed_by_the_refreshes_the_x_server_reports_them_shown_at)
{
    // A steady turn of 30 degrees a second for two seconds after one second still.
    auto const replay = m_hub.folder() / "turn.txt";
    {
        std::ofstream file(replay);
        for (int ms = 1; ms <= 3000; ++ms)
            file << ms / 1000.0 << " 0 " << (ms > 1000 ? 30 : 0) << " 0 0 1 0\n";
    }
    auto const frames = m_hub.folder() / "frames.txt";
    auto variables_with_replay = variables();
    variables_with_replay["ZELO_ORBYX_SENSOR_REPLAY"] = replay.string();
    variables_with_replay["ZELO_ORBYX_RENDERER_FRAMES"] = frames.string();
    Renderer renderer(common_zox::CliArgs { m_glasses, "13080", { m_desktop } }, variables_with_replay);
    ASSERT_TRUE(m_hub.accept()) << renderer.output();
    EXPECT_TRUE(eventually([&] { return renderer.output("stdout").find("the replay ended") != std::string::npos; }, 20s)) << renderer.output();
    EXPECT_NE(renderer.output("stdout").find("frames are predicted for the refresh the window system reports them shown at"), std::string::npos)
        << renderer.output();

    std::ifstream file(frames);
    std::string line;
    int count = 0;
    uint64_t first_refresh = 0;
    uint64_t last_refresh = 0;
    int64_t first_shown = 0;
    int64_t last_shown = 0;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string word;
        uint64_t frame = 0;
        int64_t drawn = 0;
        int64_t predicted_for = 0;
        int64_t reading = 0;
        double q[4] = {};
        int64_t shown = 0;
        uint64_t refresh = 0;
        fields >> word >> frame >> word >> drawn >> word >> predicted_for >> word >> reading >> word >> q[0] >> q[1] >> q[2] >> q[3] >> word >> shown >> word
            >> refresh;
        ASSERT_TRUE(fields) << line;
        ++count;
        // Each frame shows after its swap, within a few refreshes, and from a reading taken before it.
        EXPECT_GT(shown, drawn) << line;
        EXPECT_LT(shown - drawn, 100'000'000) << line;
        EXPECT_LT(reading, drawn) << line;
        // Refreshes count up at the times they are told; two frames may share one.
        EXPECT_GE(refresh, last_refresh) << line;
        EXPECT_GE(shown, last_shown) << line;
        if (count == 1) {
            first_refresh = refresh;
            first_shown = shown;
        }
        last_refresh = refresh;
        last_shown = shown;
    }
    // Two seconds of turning at 60 Hz. The X server's clock without a display of its own is a timer
    // that wakes a few milliseconds late when busy; over the run its rate is the monitor's.
    ASSERT_GT(count, 60) << renderer.output();
    double const period = static_cast<double>(last_shown - first_shown) / static_cast<double>(last_refresh - first_refresh);
    EXPECT_NEAR(period, 16.67e6, 0.5e6);
}

TEST_F(RendererOnX, side_by_side_draws_each_eye_with_its_own_view_once_the_glasses_monitor_is_twice_as_wide)
{
    ASSERT_TRUE(m_server.xrandr("--newmode 3840x1080_60.00 346.00 3840 4096 4496 5152 1080 1083 1093 1120 -hsync +vsync"));
    ASSERT_TRUE(m_server.xrandr("--addmode DUMMY1 3840x1080_60.00"));
    Picture picture(m_server.x(), 0, 0, 1920, 1080);
    picture.paint(red, blue);
    Renderer renderer(common_zox::CliArgs { m_glasses, "13525", { m_desktop } }, variables());
    ASSERT_TRUE(m_hub.accept()) << renderer.output();
    std::optional<int> ahead;
    EXPECT_TRUE(eventually([&] {
        ahead = boundary_on_glasses(m_server.x(), 540);
        return ahead && std::abs(*ahead - 960) <= 8;
    })) << ahead.value_or(-1) << "\n" << renderer.output();

    // The glasses switched as the setting asks (by hand here: these glasses have no controller).
    auto const file = renderer.data_folder() / "zelo_orbyx" / "ar_space.json";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << R"({"side_by_side": true})";
    ASSERT_TRUE(m_server.xrandr("--output DUMMY1 --mode 3840x1080_60.00 --right-of DUMMY0"));
    // Each eye sits 31.5 mm off the middle, so the middle of the wall 2 m ahead shows
    // 540 / tan(11.75°) · 0.0315 / 2 = 41 pixels towards the other eye.
    double const shift = 540 / std::tan(11.75 * M_PI / 180) * 0.0315 / 2;
    std::optional<int> left;
    std::optional<int> right;
    EXPECT_TRUE(eventually([&] {
        left = boundary_on_glasses(m_server.x(), 540, 0);
        right = boundary_on_glasses(m_server.x(), 540, 1920);
        return left && right && std::abs(*left - (*ahead + shift)) <= 3 && std::abs(*right - (*ahead - shift)) <= 3;
    })) << "left eye " << left.value_or(-1) << ", right eye " << right.value_or(-1) << ", not " << *ahead + shift << " and " << *ahead - shift << "\n"
        << renderer.output();
    EXPECT_NE(renderer.output("stdout").find("the glasses' monitor is now 3840x1080 at 1920,0"), std::string::npos) << renderer.output();
}

// The renderer's own window, found by its class.
std::optional<::Window> renderer_window(::Display* x)
{
    ::Window root = None;
    ::Window parent = None;
    ::Window* children = nullptr;
    unsigned count = 0;
    std::optional<::Window> found;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count))
        return found;
    for (unsigned i = 0; i < count; ++i) {
        XClassHint hint {};
        if (XGetClassHint(x, children[i], &hint)) {
            if (std::string_view(hint.res_class) == "zelo_ar_space")
                found = children[i];
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
    }
    if (children)
        XFree(children);
    return found;
}

TEST_F(RendererOnX, without_glasses_an_ordinary_window_on_the_chosen_desktop_shows_the_others_and_closing_it_ends_the_renderer)
{
    Picture picture(m_server.x(), 1920, 0, 1920, 1080);
    picture.paint(red, blue);
    auto other = m_glasses;
    other.is_primary = false;
    Renderer renderer(common_zox::CliArgs { m_desktop, "0", { other } }, variables());
    ASSERT_TRUE(m_hub.accept()) << renderer.output();

    std::optional<::Window> window;
    ASSERT_TRUE(eventually([&] { return (window = renderer_window(m_server.x())).has_value(); })) << renderer.output();
    XWindowAttributes attributes {};
    ::Window child = None;
    int left = 0;
    int top = 0;
    ASSERT_TRUE(eventually([&] {
        XGetWindowAttributes(m_server.x(), *window, &attributes);
        return attributes.map_state == IsViewable;
    }));
    XTranslateCoordinates(m_server.x(), *window, DefaultRootWindow(m_server.x()), 0, 0, &left, &top, &child);
    EXPECT_FALSE(attributes.override_redirect);
    EXPECT_GE(left, 0);
    EXPECT_GE(top, 0);
    EXPECT_LE(left + attributes.width, 1920) << "on DUMMY0 only";
    EXPECT_LE(top + attributes.height, 1080);
    EXPECT_LT(attributes.width, 1920) << "it does not cover the desktop";

    // The other desktop's picture, the right way round, in the middle of the window.
    auto const in_window = [&](double x, double y) { return pixel_at(m_server.x(), left + static_cast<int>(attributes.width * x), top + static_cast<int>(attributes.height * y)); };
    EXPECT_TRUE(eventually([&] { return in_window(0.4, 0.5).near(red) && in_window(0.6, 0.5).near(blue); }))
        << in_window(0.4, 0.5) << " " << in_window(0.6, 0.5) << "\n" << renderer.output();

    // A drag to the left turns the view to the right, bringing the picture's right half to the middle.
    int const middle_x = left + attributes.width / 2;
    int const middle_y = top + attributes.height / 2;
    move_pointer(m_server.x(), middle_x, middle_y);
    XTestFakeButtonEvent(m_server.x(), 1, True, CurrentTime);
    for (int step = 1; step <= 10; ++step)
        move_pointer(m_server.x(), middle_x - step * attributes.width / 40, middle_y);
    XTestFakeButtonEvent(m_server.x(), 1, False, CurrentTime);
    XSync(m_server.x(), False);
    EXPECT_TRUE(eventually([&] { return in_window(0.4, 0.5).near(blue); })) << in_window(0.4, 0.5);

    XEvent close {};
    close.xclient.type = ClientMessage;
    close.xclient.window = *window;
    close.xclient.message_type = XInternAtom(m_server.x(), "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(m_server.x(), "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_server.x(), *window, False, NoEventMask, &close);
    XSync(m_server.x(), False);
    EXPECT_EQ(renderer.exit_status(), 0) << renderer.output();
}

TEST_F(RendererOnX, on_the_simulated_machine_each_desktop_shows_a_test_picture)
{
    auto first = monitor_record("SIM-A", 0, true);
    first.id = 1;
    first.friendly_name = "Built-in Display";
    auto second = monitor_record("SIM-B", 1920, false);
    second.id = 2;
    auto variables = this->variables();
    variables["ZELO_ORBYX_PLATFORM"] = "sim";
    Renderer renderer(common_zox::CliArgs { second, "0", { first } }, variables);
    ASSERT_TRUE(m_hub.accept()) << renderer.output();
    std::optional<::Window> window;
    ASSERT_TRUE(eventually([&] { return (window = renderer_window(m_server.x())).has_value(); })) << renderer.output();
    XWindowAttributes attributes {};
    int left = 0;
    int top = 0;
    ::Window child = None;
    ASSERT_TRUE(eventually([&] {
        XGetWindowAttributes(m_server.x(), *window, &attributes);
        return attributes.map_state == IsViewable;
    }));
    XTranslateCoordinates(m_server.x(), *window, DefaultRootWindow(m_server.x()), 0, 0, &left, &top, &child);
    // The test card's colour bars run from light grey on the left to blue on the right.
    auto const in_window = [&](double x, double y) { return pixel_at(m_server.x(), left + static_cast<int>(attributes.width * x), top + static_cast<int>(attributes.height * y)); };
    EXPECT_TRUE(eventually([&] { return in_window(0.5, 0.5).near({ 0, 191, 0 }) || in_window(0.5, 0.4).near({ 0, 191, 0 }); }))
        << in_window(0.5, 0.5) << "\n" << renderer.output();
    auto const first_line = renderer.output("stdout").substr(0, renderer.output("stdout").find('\n'));
    EXPECT_NE(first_line.find("simulated"), std::string::npos) << first_line;
    EXPECT_NE(first_line.find("Built-in Display"), std::string::npos) << first_line;
}

// Text is drawn only for the simulated machine's pictures and the calibration line; the libraries
// for it cost every other start time before its first frame.
TEST_F(RendererOnX, a_renderer_showing_captured_desktops_has_no_text_libraries_loaded)
{
    Picture picture(m_server.x(), 0, 0, 1920, 1080);
    picture.paint(red, blue);
    Renderer renderer(common_zox::CliArgs { m_glasses, "13525", { m_desktop } }, variables());
    ASSERT_TRUE(m_hub.accept()) << renderer.output();
    ASSERT_TRUE(eventually([&] { return glasses_pixel(0.25, 0.5).near(red); })) << renderer.output();

    std::ifstream maps("/proc/" + std::to_string(renderer.pid()) + "/maps");
    std::string line;
    std::vector<std::string> libraries;
    while (std::getline(maps, line))
        libraries.push_back(line);
    ASSERT_FALSE(libraries.empty());
    for (char const* library : { "libpango", "libcairo", "libfontconfig", "libharfbuzz", "libfreetype" }) {
        EXPECT_TRUE(std::none_of(libraries.begin(), libraries.end(), [&](auto const& mapped) { return mapped.find(library) != std::string::npos; }))
            << library << " is loaded";
    }
}

// The figures the benchmarks read: a whole first frame of the desktop, then only a change's pixels.
TEST_F(RendererOnX, with_stats_asked_for_sigusr1_tells_the_frames_drawn_and_the_bytes_uploaded)
{
    Picture picture(m_server.x(), 0, 0, 1920, 1080);
    picture.paint(red, blue);
    auto variables = this->variables();
    variables["ZELO_ORBYX_RENDERER_STATS"] = "1";
    Renderer renderer(common_zox::CliArgs { m_glasses, "13525", { m_desktop } }, variables);
    ASSERT_TRUE(m_hub.accept()) << renderer.output();
    ASSERT_TRUE(eventually([&] { return glasses_pixel(0.25, 0.5).near(red); })) << renderer.output();

    auto const stats = [&]() -> std::optional<std::pair<uint64_t, uint64_t>> {
        std::size_t const lines = [&] {
            auto const out = renderer.output("stdout");
            std::size_t count = 0;
            for (auto at = out.find("stats: "); at != std::string::npos; at = out.find("stats: ", at + 1))
                ++count;
            return count;
        }();
        renderer.signal(SIGUSR1);
        std::optional<std::pair<uint64_t, uint64_t>> found;
        eventually([&] {
            auto const out = renderer.output("stdout");
            std::size_t count = 0;
            std::size_t last = std::string::npos;
            for (auto at = out.find("stats: "); at != std::string::npos; at = out.find("stats: ", at + 1), ++count)
                last = at;
            unsigned long long frames = 0;
            unsigned long long bytes = 0;
            if (count > lines && std::sscanf(out.c_str() + last, "stats: %llu frames drawn, %llu bytes uploaded", &frames, &bytes) == 2)
                found = std::pair<uint64_t, uint64_t> { frames, bytes };
            return found.has_value();
        });
        return found;
    };
    auto const first = stats();
    ASSERT_TRUE(first) << renderer.output();
    EXPECT_GE(first->first, 1u);
    EXPECT_GE(first->second, 1920u * 1080 * 4) << "the first frame is the whole desktop";

    // A small window mapped and painted: its pixels go up, perhaps in two grabs, never the whole desktop.
    Picture square(m_server.x(), 100, 100, 200, 100);
    square.paint(green, green);
    std::optional<std::pair<uint64_t, uint64_t>> second;
    EXPECT_TRUE(eventually([&] {
        second = stats();
        return second && second->second >= first->second + 200 * 100 * 4 && second->first > first->first;
    })) << renderer.output();
    ASSERT_TRUE(second) << renderer.output();
    EXPECT_LT(second->second - first->second, 1920u * 1080 * 4 / 10);
    EXPECT_TRUE(renderer.running()) << "SIGUSR1 does not end it\n" << renderer.output();
}

TEST_F(RendererOnX, a_glasses_monitor_the_x_server_lacks_is_named_with_the_monitors_it_has)
{
    auto missing = m_glasses;
    missing.id = 7;
    missing.x = 5000;
    Renderer renderer(common_zox::CliArgs { missing, "13525", { m_desktop } }, variables());
    EXPECT_EQ(renderer.exit_status(), 71) << renderer.output();
    auto const err = renderer.output("stderr");
    EXPECT_NE(err.find("the glasses' monitor \"DUMMY1\" (id 7, 1920x1080 at 5000,0) is not among the X server's monitors: DUMMY0 (id "), std::string::npos) << err;
    EXPECT_NE(err.find("DUMMY1 (id " + std::to_string(m_glasses.id) + ", 1920x1080 at 1920,0)"), std::string::npos) << err;
}

TEST(RendererLaunch, what_it_cannot_start_with_ends_it_with_one_line_and_its_status)
{
    common_zox::CliArgs const args { common_zox::RenderingWindow {}, "13525", {} };
    struct Case {
        std::vector<std::string> arguments;
        std::map<std::string, std::string> variables;
        int status;
        char const* says;
    } const cases[] = {
        { { "--", "--json", "{\"monitor\":1}" }, {}, 64, "the launch record does not read" },
        { { "--json", "{}" }, {}, 64, "expected the arguments -- --json" },
        // A Wayland session is never taken for an X11 one, though its DISPLAY leads to Xwayland.
        { { "--", "--json", common_zox::to_json(args) }, { { "WAYLAND_DISPLAY", "zo-no-compositor" }, { "XDG_RUNTIME_DIR", "/tmp" } }, 71,
            "wayland: no compositor to connect to at \"zo-no-compositor\"" },
        { { "--", "--json", common_zox::to_json(args) }, { { "XDG_SESSION_TYPE", "wayland" }, { "XDG_RUNTIME_DIR", "" } }, 71,
            "wayland: XDG_RUNTIME_DIR is not set, so there is no compositor socket \"wayland-0\" to connect to" },
        { { "--", "--json", common_zox::to_json(args) }, { { "DISPLAY", ":9999" } }, 71, "cannot open the X display \":9999\"" },
    };
    for (auto const& c : cases) {
        Renderer renderer(c.arguments, c.variables);
        EXPECT_EQ(renderer.exit_status(), c.status) << c.says << "\n" << renderer.output();
        auto const err = renderer.output("stderr");
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

}
}
