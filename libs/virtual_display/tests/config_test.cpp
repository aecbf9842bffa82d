#include <virtual_display/virtual_display_config.hpp>

#include <gtest/gtest.h>

using virtual_display::VirtualDisplayConfig;

TEST(VirtualDisplayConfig, limits_take_one_to_the_maximum_of_each_number_and_nothing_beyond)
{
    VirtualDisplayConfig const usual { .width = 1920, .height = 1080, .ppi = 110, .hi_dpi = false, .refresh_rate = 60, .name = "Desk" };
    EXPECT_TRUE(within_limits(usual));
    struct {
        char const* what;
        uint32_t VirtualDisplayConfig::*field;
        uint32_t most;
    } const fields[] = {
        { "width", &VirtualDisplayConfig::width, virtual_display::max_display_side },
        { "height", &VirtualDisplayConfig::height, virtual_display::max_display_side },
        { "ppi", &VirtualDisplayConfig::ppi, virtual_display::max_ppi },
        { "refresh rate", &VirtualDisplayConfig::refresh_rate, virtual_display::max_refresh_rate },
    };
    for (auto const& [what, field, most] : fields) {
        for (auto const& [value, fits] : { std::pair { 0u, false }, { 1u, true }, { most, true }, { most + 1, false }, { UINT32_MAX, false } }) {
            auto config = usual;
            config.*field = value;
            EXPECT_EQ(within_limits(config), fits) << what << " " << value;
        }
    }
}

// A name with NUL, ESC or 100,000 characters was taken from the form and from layout.json alike,
// and an empty one left a remove button labelled "Remove".
TEST(VirtualDisplayConfig, a_name_is_one_to_64_printable_characters_of_utf8)
{
    struct {
        std::string name;
        bool fits;
    } const cases[] = {
        { "Desk", true },
        { "Écran de code ✓", true },
        { std::string(64, 'a'), true },
        { std::string(63, 'a') + "é", true },
        { "", false },
        { std::string(65, 'a'), false },
        { std::string(100000, 'a'), false },
        { std::string("De\0sk", 5), false },
        { "De\x1bsk", false },
        { "Desk\n", false },
        { "Desk\x7f", false },
        { "Desk\xc2\x85", false },
        { "Desk\xff", false },
        { "Desk\xc3", false },
        { "\xc0\xae", false },
        { "\xed\xa0\x80", false },
    };
    VirtualDisplayConfig config { .width = 1920, .height = 1080, .ppi = 110, .hi_dpi = false, .refresh_rate = 60, .name = "" };
    for (auto const& c : cases) {
        config.name = c.name;
        EXPECT_EQ(within_limits(config), c.fits) << virtual_display::debug_quoted(c.name.substr(0, 80));
    }
}
