#include <scene/settings.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace zo::renderer {
namespace {

TEST(Settings, files_that_read_give_their_values_and_defaults_for_the_rest)
{
    struct Case {
        char const* text;
        WallSettings settings;
    } const cases[] = {
        { "{}", {} },
        { R"({"distance": 3.5})", { .distance = 3.5, .panel_height = 0.8, .curvature = 1 } },
        { R"({"distance": 0.5, "panel_height": 10, "curvature": 0})", { .distance = 0.5, .panel_height = 10, .curvature = 0 } },
        { R"({"curvature": 0.25, "later_member": "kept for a newer renderer"})", { .distance = 2, .panel_height = 0.8, .curvature = 0.25 } },
        { R"({"panel_height": 1})", { .distance = 2, .panel_height = 1, .curvature = 1 } },
        { R"({"wall": "follow", "side_by_side": true, "eye_distance": 0.07})",
            { .distance = 2, .panel_height = 0.8, .curvature = 1, .eye_distance = 0.07, .wall = WallMode::Follow, .side_by_side = true } },
        { R"({"wall": "fixed", "side_by_side": false})", {} },
        { R"({"prediction": false})", { .prediction = false } },
        { R"({"prediction": true, "side_by_side": true})", { .side_by_side = true } },
    };
    for (auto const& c : cases) {
        auto const settings = settings_from_json(c.text);
        ASSERT_TRUE(settings) << c.text << ": " << settings.error().message;
        EXPECT_EQ(*settings, c.settings) << c.text;
    }
}

TEST(Settings, files_that_do_not_read_say_what_is_wrong)
{
    struct Case {
        char const* text;
        char const* reason;
    } const cases[] = {
        { "", "not JSON" },
        { "{\"distance\": 2", "not JSON" },
        { "[2, 0.9, 1]", "not a JSON object" },
        { R"({"distance": "far"})", "\"distance\" is not a number" },
        { R"({"distance": 0.4})", "\"distance\" is 0.4, outside 0.5 to 20" },
        { R"({"panel_height": 11})", "\"panel_height\" is 11, outside 0.1 to 10" },
        { R"({"curvature": -0.1})", "\"curvature\" is -0.1, outside 0 to 1" },
        { R"({"curvature": true})", "\"curvature\" is not a number" },
        { R"({"eye_distance": 0.2})", "\"eye_distance\" is 0.2, outside 0.04 to 0.09" },
        { R"({"wall": "behind"})", "\"wall\" is \"behind\", neither \"fixed\" nor \"follow\"" },
        { R"({"wall": 1})", "\"wall\" is 1, neither" },
        { R"({"side_by_side": "yes"})", "\"side_by_side\" is neither true nor false" },
        { R"({"prediction": 0})", "\"prediction\" is neither true nor false" },
    };
    for (auto const& c : cases) {
        auto const settings = settings_from_json(c.text);
        ASSERT_FALSE(settings) << c.text;
        EXPECT_NE(settings.error().message.find(c.reason), std::string::npos) << c.text << ": " << settings.error().message;
    }
}

class SettingsFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zo_renderer_settings_XXXXXX";
        m_folder = ::mkdtemp(pattern);
        if (char const* previous = std::getenv("XDG_DATA_HOME"))
            m_previous = previous;
        ::setenv("XDG_DATA_HOME", m_folder.c_str(), 1);
    }
    void TearDown() override
    {
        if (m_previous)
            ::setenv("XDG_DATA_HOME", m_previous->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        std::filesystem::remove_all(m_folder);
    }

    std::filesystem::path m_folder;
    std::optional<std::string> m_previous;
};

TEST_F(SettingsFolder, the_file_lives_in_the_hubs_settings_folder_and_a_missing_one_gives_the_defaults)
{
    auto const path = settings_path();
    EXPECT_EQ(path, m_folder / "zelo_orbyx" / "ar_space.json");
    auto const missing = read_settings(path);
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, WallSettings {});

    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << R"({"distance": 4, "curvature": 0})";
    auto const good = read_settings(path);
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, (WallSettings { .distance = 4, .panel_height = 0.8, .curvature = 0 }));

    std::ofstream(path) << R"({"distance": 40})";
    auto const bad = read_settings(path);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find(path.string()), std::string::npos) << bad.error().message;
    EXPECT_NE(bad.error().message.find("using the defaults"), std::string::npos) << bad.error().message;

    std::string const home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(settings_path(), std::filesystem::path("/home/someone/.local/share/zelo_orbyx/ar_space.json"));
    ::setenv("HOME", home.c_str(), 1);
}

}
}
