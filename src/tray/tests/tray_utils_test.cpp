#include <tray/tray_utils.hpp>

#include <platform/sim/sim_machine.hpp>
#include <runtime/manual_executor.hpp>
#include <zo/log_capture.hpp>

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <fstream>

using namespace zelo_orbyx::tray;
namespace fs = std::filesystem;

namespace {

class TrayImageTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "zo_tray_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_directory = pattern;
    }
    void TearDown() override { fs::remove_all(m_directory); }

    // Writes a PNG of `format` (a libpng PNG_FORMAT_*) from `pixels`.
    fs::path write_png(const std::string& name, uint32_t format, uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels)
    {
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.format = format;
        image.width = width;
        image.height = height;
        auto path = m_directory / name;
        EXPECT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr)) << image.message;
        return path;
    }

    fs::path m_directory;
};

}

TEST(tray_window_position, centres_on_the_click_and_keeps_the_window_inside_the_area_on_all_four_edges)
{
    MonitorBounds const full_hd { 0, 0, 1920, 1080 };
    MonitorBounds const right_of_it { 1920, -200, 2560, 1440 };
    MonitorBounds const below_top_panel { 0, 27, 1920, 1053 };
    MonitorBounds const above_bottom_panel { 0, 0, 1920, 1040 };
    MonitorBounds const beside_left_panel { 48, 0, 1872, 1080 };
    MonitorBounds const smaller_than_the_window { 0, 0, 640, 480 };
    struct {
        double click_x, click_y;
        MonitorBounds area;
        int32_t x, y;
    } cases[] = {
        // A click on a panel at the top: the title bar stays on the screen (it was at -288).
        { 960, 12, full_hd, 560, 0 },
        { 1800, 12, full_hd, 1120, 0 },
        { 960, 12, below_top_panel, 560, 27 },
        { 960, 1000, full_hd, 560, 480 },
        { 1910, 1070, full_hd, 1120, 480 },
        { 960, 1060, above_bottom_panel, 560, 440 },
        { 10, 400, full_hd, 0, 100 },
        { 20, 400, beside_left_panel, 48, 100 },
        // An area away from the origin: its own edges count, not the desktop's.
        { 4470, 1230, right_of_it, 3680, 640 },
        { 2000, -190, right_of_it, 1920, -200 },
        // The right edge is taken as soon as less than a whole window width is left right of the
        // click, even where the centred window would still fit.
        { 1120, 400, full_hd, 720, 100 },
        { 1121, 400, full_hd, 1120, 100 },
        { 1500, 400, full_hd, 1120, 100 },
        { 960, 480, full_hd, 560, 180 },
        { 960, 481, full_hd, 560, 480 },
        { 960.5, 400.5, full_hd, 561, 101 },
        // Too big for the area: the top-left corner stays inside.
        { 320, 240, smaller_than_the_window, 0, 0 },
        { 630, 470, smaller_than_the_window, 0, 0 },
    };
    for (const auto& c : cases) {
        auto placement = tray_window_position(c.click_x, c.click_y, 800, 600, c.area);
        EXPECT_EQ(placement.rounded_x(), c.x) << c.click_x << "," << c.click_y;
        EXPECT_EQ(placement.rounded_y(), c.y) << c.click_x << "," << c.click_y;
    }
}

TEST(window_placement, rounds_halves_away_from_zero)
{
    EXPECT_EQ((WindowPlacement { 0.5, -0.5 }.rounded_x()), 1);
    EXPECT_EQ((WindowPlacement { 0.5, -0.5 }.rounded_y()), -1);
    EXPECT_EQ((WindowPlacement { -288.49, 0 }.rounded_x()), -288);
    EXPECT_EQ((WindowPlacement { 1e12, -1e12 }.rounded_x()), INT32_MAX);
    EXPECT_EQ((WindowPlacement { 1e12, -1e12 }.rounded_y()), INT32_MIN);
}

TEST_F(TrayImageTest, decodes_every_colour_type_to_rgba)
{
    auto rgba = write_png("rgba.png", PNG_FORMAT_RGBA, 2, 1, { 1, 2, 3, 4, 250, 251, 252, 253 });
    auto rgb = write_png("rgb.png", PNG_FORMAT_RGB, 1, 2, { 10, 20, 30, 40, 50, 60 });
    auto gray = write_png("gray.png", PNG_FORMAT_GRAY, 2, 1, { 0, 200 });
    auto gray_alpha = write_png("ga.png", PNG_FORMAT_GA, 1, 1, { 77, 128 });

    struct {
        fs::path path;
        uint32_t width, height;
        std::vector<uint8_t> pixels;
    } cases[] = {
        { rgba, 2, 1, { 1, 2, 3, 4, 250, 251, 252, 253 } },
        { rgb, 1, 2, { 10, 20, 30, 255, 40, 50, 60, 255 } },
        { gray, 2, 1, { 0, 0, 0, 255, 200, 200, 200, 255 } },
        { gray_alpha, 1, 1, { 77, 77, 77, 128 } },
    };
    for (const auto& c : cases) {
        auto image = decode_png_rgba(c.path);
        ASSERT_TRUE(image.ok()) << c.path << ": " << image.error().message;
        EXPECT_EQ(image->width, c.width) << c.path;
        EXPECT_EQ(image->height, c.height) << c.path;
        EXPECT_EQ(image->pixels, c.pixels) << c.path;
    }
}

TEST_F(TrayImageTest, missing_truncated_or_misnamed_files_are_errors)
{
    auto good = write_png("icon.png", PNG_FORMAT_RGBA, 4, 4, std::vector<uint8_t>(64, 9));
    std::ifstream file(good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    std::ofstream(m_directory / "truncated.png", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    std::ofstream(m_directory / "text.png", std::ios::binary) << "not an image";
    fs::copy_file(good, m_directory / "icon.jpg");

    for (auto name : { "absent.png", "truncated.png", "text.png", "icon.jpg" })
        EXPECT_FALSE(decode_png_rgba(m_directory / name).ok()) << name;
    EXPECT_TRUE(decode_png_rgba(m_directory / "icon.png").ok());
}

namespace {

using zelo_orbyx::platform::TrayEvent;
using zelo_orbyx::platform::TrayEventKind;

class RecordingWindow final : public TrayWindow {
public:
    explicit RecordingWindow(Frame frame, std::optional<MonitorBounds> work_area = std::nullopt)
        : m_frame(frame)
        , m_work_area(work_area)
    {
    }
    Frame outer_frame() const override { return m_frame; }
    void move_outer_to(int32_t x, int32_t y) override { moves.emplace_back(x, y); }
    std::optional<MonitorBounds> work_area_at(double x, double y) const override
    {
        asked.emplace_back(x, y);
        return m_work_area;
    }

    std::vector<std::pair<int32_t, int32_t>> moves;
    mutable std::vector<std::pair<double, double>> asked;

private:
    Frame m_frame;
    std::optional<MonitorBounds> m_work_area;
};

// Edges included, first match wins, as monitor_utils looks monitors up.
MonitorAtPoint monitors(std::vector<MonitorBounds> list)
{
    return [list](double x, double y) -> std::optional<MonitorBounds> {
        for (const auto& m : list) {
            if (m.x <= x && x <= double(m.x) + m.width && m.y <= y && y <= double(m.y) + m.height)
                return m;
        }
        return std::nullopt;
    };
}

// A tray that refuses every icon.
class RefusingTray final : public zelo_orbyx::platform::Tray {
public:
    void set_event_handler(std::function<void(TrayEvent)>) override { }

protected:
    zo::Result<void> do_create_icon(zelo_orbyx::platform::TrayIcon) override { return zo::make_error("refused"); }
};

constexpr std::string_view tray_target = "zelo_orbyx::utils::tray_utils";

std::vector<std::string> tray_messages(const zo::log::ScopedCapture& capture)
{
    std::vector<std::string> messages;
    for (const auto& record : capture.records()) {
        if (record.target == tray_target)
            messages.push_back(record.message);
    }
    return messages;
}

}

TEST(physical_window_size, scales_points_and_rounds_halves_away_from_zero)
{
    struct {
        TrayWindow::Frame frame;
        uint32_t width, height;
    } cases[] = {
        { { 400, 300, 2.0 }, 800, 600 },
        { { 800, 600, 1.0 }, 800, 600 },
        { { 400.25, 300.75, 2.0 }, 801, 602 },
        { { 533.3, 400, 1.5 }, 800, 600 },
        // A scale factor that is not a positive finite number counts as 1.
        { { 800, 600, 0.0 }, 800, 600 },
        { { 800, 600, -2.0 }, 800, 600 },
        { { 800, 600, std::numeric_limits<double>::quiet_NaN() }, 800, 600 },
        { { 800, 600, std::numeric_limits<double>::infinity() }, 800, 600 },
    };
    for (const auto& c : cases) {
        auto size = physical_window_size(c.frame);
        EXPECT_EQ(size.width, c.width) << c.frame.width << " x " << c.frame.scale_factor;
        EXPECT_EQ(size.height, c.height) << c.frame.height << " x " << c.frame.scale_factor;
    }
}

TEST(on_tray_icon_event, click_moves_the_window_next_to_it_and_logs_the_position)
{
    struct {
        double x, y;
        std::pair<int32_t, int32_t> moved_to;
        std::string_view logged;
    } cases[] = {
        { 960, 12, { 560, 0 }, "New Position: WindowPlacement { x: 560.0, y: 0.0 }" },
        { 1800, 12, { 1120, 0 }, "New Position: WindowPlacement { x: 1120.0, y: 0.0 }" },
        { 960, 1000, { 560, 480 }, "New Position: WindowPlacement { x: 560.0, y: 480.0 }" },
        { 960.5, 400.25, { 561, 100 }, "New Position: WindowPlacement { x: 560.5, y: 100.25 }" },
    };
    for (const auto& c : cases) {
        // A Retina-style window: 400 x 300 points at scale 2 is 800 x 600 physical pixels.
        RecordingWindow window({ 400, 300, 2.0 });
        zo::log::ScopedCapture capture;
        on_tray_icon_event({ TrayEventKind::Click, c.x, c.y }, window, monitors({ { 0, 0, 1920, 1080 } }));
        EXPECT_EQ(window.moves, (std::vector<std::pair<int32_t, int32_t>> { c.moved_to })) << c.x << "," << c.y;
        EXPECT_EQ(tray_messages(capture), std::vector<std::string> { std::string(c.logged) });
    }
}

TEST(on_tray_icon_event, window_goes_inside_the_work_area_the_window_system_gives_for_the_click)
{
    MonitorBounds const full_hd { 0, 0, 1920, 1080 };
    MonitorBounds const right_of_it { 1920, 0, 1920, 1080 };
    struct {
        const char* what;
        double x, y;
        std::optional<MonitorBounds> work_area;
        std::pair<int32_t, int32_t> moved_to;
    } cases[] = {
        { "a panel at the top", 960, 12, MonitorBounds { 0, 32, 1920, 1048 }, { 560, 32 } },
        { "a panel at the bottom", 960, 1070, MonitorBounds { 0, 0, 1920, 1040 }, { 560, 440 } },
        { "a panel at the top of the second monitor", 2880, 10, MonitorBounds { 1920, 28, 1920, 1052 }, { 2480, 28 } },
        // An area that overlaps the monitor counts only where it does.
        { "an area reaching over two monitors", 960, 12, MonitorBounds { -100, 40, 4000, 2000 }, { 560, 40 } },
        // A stale answer after the monitors changed, or none: the monitor's bounds.
        { "an area elsewhere", 960, 12, MonitorBounds { 5000, 5000, 800, 600 }, { 560, 0 } },
        { "no area", 960, 12, std::nullopt, { 560, 0 } },
    };
    for (const auto& c : cases) {
        RecordingWindow window({ 800, 600, 1.0 }, c.work_area);
        on_tray_icon_event({ TrayEventKind::Click, c.x, c.y }, window, monitors({ full_hd, right_of_it }));
        EXPECT_EQ(window.moves, (std::vector<std::pair<int32_t, int32_t>> { c.moved_to })) << c.what;
        EXPECT_EQ(window.asked, (std::vector<std::pair<double, double>> { { c.x, c.y } })) << c.what;
    }
}

TEST(on_tray_icon_event, every_click_counts_and_nothing_else_does)
{
    using zelo_orbyx::platform::ButtonState;
    using zelo_orbyx::platform::MouseButton;
    RecordingWindow window({ 800, 600, 1.0 });
    auto one_display = monitors({ { 0, 0, 1920, 1080 } });
    zo::log::ScopedCapture capture;
    for (auto kind : { TrayEventKind::DoubleClick, TrayEventKind::Enter, TrayEventKind::Move, TrayEventKind::Leave })
        on_tray_icon_event({ kind, 960, 12 }, window, one_display);
    EXPECT_TRUE(window.moves.empty());
    EXPECT_TRUE(tray_messages(capture).empty());

    on_tray_icon_event({ TrayEventKind::Click, 960, 12, MouseButton::Right, ButtonState::Down }, window, one_display);
    on_tray_icon_event({ TrayEventKind::Click, 960, 12, MouseButton::Middle, ButtonState::Up }, window, one_display);
    EXPECT_EQ(window.moves.size(), 2u);
}

TEST(on_tray_icon_event, click_off_every_display_moves_nothing)
{
    RecordingWindow window({ 800, 600, 1.0 });
    zo::log::ScopedCapture capture;
    on_tray_icon_event({ TrayEventKind::Click, -5, 12 }, window, monitors({ { 0, 0, 1920, 1080 } }));
    on_tray_icon_event({ TrayEventKind::Click, 5, 12 }, window, monitors({}));
    EXPECT_TRUE(window.moves.empty());
    EXPECT_EQ(tray_messages(capture), (std::vector<std::string> { "No monitor found for tray icon position", "No monitor found for tray icon position" }));
}

namespace {

double linear(double channel)
{
    channel /= 255.0;
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(double r, double g, double b) { return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b); }

double contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

}

// The icon was black, and a black icon vanishes on a dark panel. Over each panel colour, a good
// part of what the icon covers must stand out by the 3:1 that graphics need to be made out.
TEST(tray_icon, reads_on_dark_and_light_panels)
{
    auto icon = decode_png_rgba(ZO_TRAY_ICON_PATH);
    ASSERT_TRUE(icon.ok()) << icon.error().message;
    ASSERT_EQ(icon->width, 44u);
    ASSERT_EQ(icon->height, 44u);
    struct {
        const char* panel;
        uint8_t r, g, b;
    } const panels[] = {
        { "black", 0, 0, 0 },
        { "dark grey", 0x30, 0x30, 0x30 },
        { "dark blue", 0x1e, 0x29, 0x3b },
        { "light grey", 0xe0, 0xe0, 0xe0 },
        { "white", 0xff, 0xff, 0xff },
    };
    for (auto const& panel : panels) {
        double const ground = luminance(panel.r, panel.g, panel.b);
        size_t covered = 0;
        size_t standing_out = 0;
        for (size_t i = 0; i + 3 < icon->pixels.size(); i += 4) {
            double const alpha = icon->pixels[i + 3] / 255.0;
            if (alpha < 0.5)
                continue;
            ++covered;
            auto over = [&](uint8_t colour, uint8_t behind) { return colour * alpha + behind * (1 - alpha); };
            double const shown = luminance(over(icon->pixels[i], panel.r), over(icon->pixels[i + 1], panel.g), over(icon->pixels[i + 2], panel.b));
            if (contrast(shown, ground) >= 3.0)
                ++standing_out;
        }
        ASSERT_GT(covered, 44u * 44u / 10) << "the icon covers almost nothing";
        EXPECT_GE(double(standing_out) / double(covered), 0.35) << panel.panel << ": " << standing_out << " of " << covered << " pixels stand out";
    }
}

TEST_F(TrayImageTest, setup_tray_puts_the_decoded_icon_into_the_tray)
{
    zo::runtime::ManualExecutor executor;
    auto machine = zelo_orbyx::platform::sim::SimMachine::create(executor);
    auto icon = write_png("tray_icon.png", PNG_FORMAT_RGBA, 3, 2, std::vector<uint8_t>(24, 200));
    zo::log::ScopedCapture capture;
    setup_tray(*machine, icon.string());
    ASSERT_TRUE(machine->tray_icon().has_value());
    EXPECT_EQ(machine->tray_icon()->width, 3u);
    EXPECT_EQ(machine->tray_icon()->height, 2u);
    EXPECT_EQ(tray_messages(capture), (std::vector<std::string> { "Icon Path: \"" + icon.string() + "\"", "Setting up tray" }));
}

TEST_F(TrayImageTest, setup_tray_stops_the_program_on_a_broken_icon)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    zo::runtime::ManualExecutor executor;
    auto machine = zelo_orbyx::platform::sim::SimMachine::create(executor);
    std::ofstream(m_directory / "tray_icon.png") << "not a png";
    EXPECT_DEATH(setup_tray(*machine, (m_directory / "tray_icon.png").string()), "Failed to open icon path");
    EXPECT_DEATH(setup_tray(*machine, (m_directory / "missing.png").string()), "Failed to open icon path");

    auto icon = write_png("good.png", PNG_FORMAT_RGBA, 1, 1, { 1, 2, 3, 4 });
    RefusingTray refusing;
    EXPECT_DEATH(setup_tray(refusing, icon.string()), "Failed to open icon\n");
}
