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
