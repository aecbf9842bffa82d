#pragma once

// The parameters of one virtual display.

#include <zo/debug_text.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace virtual_display {

struct VirtualDisplayConfig {
    uint32_t width { 0 };
    uint32_t height { 0 };
    // Pixels per inch; gives the physical size the system is told.
    uint32_t ppi { 0 };
    // Retina-style: the mode is half the pixel size in each direction.
    bool hi_dpi { false };
    uint32_t refresh_rate { 0 };
    // The name under which the system lists the display.
    std::string name;

    friend bool operator==(VirtualDisplayConfig const&, VirtualDisplayConfig const&) = default;
};

// What a display can be, on every system the hub makes displays on: each side 1 to 16384 pixels, 1
// to 500 Hz, 1 to 1000 pixels per inch. Beyond that a system refuses the display or, worse, takes it
// and places the next one out of reach.
inline constexpr uint32_t max_display_side = 16384;
inline constexpr uint32_t max_refresh_rate = 500;
inline constexpr uint32_t max_ppi = 1000;
// A name is what the system lists the display as and the page shows on its card and its remove
// button: 1 to 64 characters of UTF-8, none of them a control character.
inline constexpr size_t max_name_characters = 64;
bool name_fits(std::string_view name);
// The numbers within the limits above and a name that fits.
bool within_limits(VirtualDisplayConfig const&);

// VirtualDisplayConfig { width: 1920, height: 1080, ppi: 110, hi_dpi: false, refresh_rate: 60, name: "Desk" }
std::string debug_string(VirtualDisplayConfig const&);

using zo::debug_quoted;

}
