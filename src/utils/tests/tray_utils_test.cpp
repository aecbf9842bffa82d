#include <utils/tray_utils.hpp>

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <fstream>

using namespace zelo_orbyx::utils;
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

TEST(tray_window_position, centres_on_the_click_and_keeps_right_and_bottom_edges_on_the_monitor)
{
    MonitorBounds const full_hd { 0, 0, 1920, 1080 };
    MonitorBounds const right_of_it { 1920, -200, 2560, 1440 };
    struct {
        double click_x, click_y;
        MonitorBounds monitor;
        int32_t x, y;
    } cases[] = {
        { 960, 12, full_hd, 560, -288 },
        { 1800, 12, full_hd, 1120, -288 },
        { 960, 1000, full_hd, 560, 480 },
        { 1910, 1070, full_hd, 1120, 480 },
        // Left and top edges are not corrected.
        { 10, 400, full_hd, -390, 100 },
        // A monitor away from the origin: its own edges count, not the desktop's.
        { 4470, 1230, right_of_it, 3680, 640 },
        { 2000, -190, right_of_it, 1600, -490 },
        // The right edge is corrected as soon as less than a whole window width is left right of
        // the click, even where the centred window would still fit.
        { 1120, 400, full_hd, 720, 100 },
        { 1121, 400, full_hd, 1120, 100 },
        { 1500, 400, full_hd, 1120, 100 },
        { 960, 480, full_hd, 560, 180 },
        { 960, 481, full_hd, 560, 480 },
        { 960.5, 12.5, full_hd, 561, -288 },
    };
    for (const auto& c : cases) {
        auto placement = tray_window_position(c.click_x, c.click_y, 800, 600, c.monitor);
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
