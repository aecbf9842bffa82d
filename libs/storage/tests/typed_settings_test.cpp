#include <storage/settings_codec.hpp>
#include <storage/settings_store.hpp>

#include <common_zox/rendering_window.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace zo::storage;
using common_zox::RenderingWindow;
namespace fs = std::filesystem;

namespace {

class TypedSettingsTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "zo_typed_settings_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        m_store = SettingsStore(m_root);
    }
    void TearDown() override { fs::remove_all(m_root); }

    void write(std::string_view key, std::string_view text) const { std::ofstream(m_root / key, std::ios::binary) << text; }
    std::string read(std::string_view key) const
    {
        std::ifstream file(m_root / key, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    fs::path m_root;
    SettingsStore m_store;
};

RenderingWindow sample_window()
{
    RenderingWindow window;
    window.id = 300;
    window.name = "Display 2";
    window.monitor_handle_name = "DP-1";
    window.friendly_name = "Glasses";
    window.x = -1920;
    window.y = 0;
    window.width = 1920;
    window.height = 1080;
    window.rotation = 90.0f;
    window.scale_factor = 1.25;
    window.frequency = 59.94f;
    window.is_primary = false;
    window.properties.capture_resolution = common_zox::Resolution::R1440p;
    window.properties.capture_fps = common_zox::Fps::F90;
    return window;
}

}

TEST_F(TypedSettingsTest, first_run_flag_reads_only_well_formed_booleans)
{
    struct {
        std::string_view text;
        std::optional<bool> expected;
    } const cases[] = {
        { "78da63000000010001", false },
        { "78da63040000020002", true },
        { "78DA63000000010001", false },
        { "78DA63040000020002", true },
        { "zz", std::nullopt },
        { "78da63020000030003", std::nullopt }, // the byte 0x02
        { "78da6364000000040002", std::nullopt }, // the bytes 0x01 0x00
    };
    for (auto const& c : cases) {
        write("has_opened_first_time", c.text);
        EXPECT_EQ(m_store.load<bool>("has_opened_first_time"), c.expected) << c.text;
    }
}

TEST_F(TypedSettingsTest, saved_values_read_back_bit_for_bit)
{
    ASSERT_TRUE(m_store.save("has_opened_first_time", true).ok());
    EXPECT_EQ(read("has_opened_first_time"), "78da63040000020002");
    EXPECT_EQ(m_store.load<bool>("has_opened_first_time"), true);

    std::optional<RenderingWindow> const none;
    ASSERT_TRUE(m_store.save("selected_monitor", none).ok());
    EXPECT_EQ(read("selected_monitor"), "78da63000000010001");
    EXPECT_EQ(m_store.load<std::optional<RenderingWindow>>("selected_monitor"), std::optional<std::optional<RenderingWindow>>(none));

    std::optional<RenderingWindow> const chosen = sample_window();
    ASSERT_TRUE(m_store.save("selected_monitor", chosen).ok());
    auto const loaded = m_store.load<std::optional<RenderingWindow>>("selected_monitor");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, chosen);
}

TEST_F(TypedSettingsTest, selected_monitor_with_an_unknown_resolution_index_is_rejected)
{
    auto bytes = common_zox::to_bytes(std::optional<RenderingWindow>(sample_window()));
    // The record ends with enabled, is_virtual, capture_resolution, capture_fps: one byte each here.
    auto& resolution = bytes[bytes.size() - 2];
    ASSERT_EQ(resolution, 3u);

    resolution = 6;
    write("selected_monitor", *encode_settings_text(bytes));
    ASSERT_TRUE(m_store.load<std::optional<RenderingWindow>>("selected_monitor").has_value());

    resolution = 7;
    write("selected_monitor", *encode_settings_text(bytes));
    EXPECT_EQ(m_store.load<std::optional<RenderingWindow>>("selected_monitor"), std::nullopt);
}
