#pragma once

// The system's monitors as the hub sees them, in physical pixels of the global desktop space, and
// the lookup of the monitor under a point.
//
// UI thread only where a Displays facility is used; the pure functions from any thread.

#include <platform/platform.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelo_orbyx::displays {

struct Monitor {
    uint32_t id { 0 };
    // "Monitor #" and the display's model number.
    std::string name;
    // The backing scale factor of the display's screen; 1.0 when no screen shows it.
    double scale_factor { 1.0 };
    // The display's origin and size in points times the scale factor, rounded half away from zero.
    int32_t x { 0 };
    int32_t y { 0 };
    uint32_t width { 0 };
    uint32_t height { 0 };

    friend bool operator==(Monitor const&, Monitor const&) = default;
};

// Rounded to the nearest integer, halves away from zero, held to the type's range.
int32_t round_to_i32(double);
uint32_t round_to_u32(double);

// The monitor of one display; nothing when its scale factor is not a positive finite number,
// which no computation of positions could use.
std::optional<Monitor> monitor_from(platform::DisplayFacts const&);

// Every usable monitor in the system's order; a failed listing gives none.
std::vector<Monitor> list_monitors(platform::Displays&);

// The first monitor whose bounds hold the point, both edges included; a NaN coordinate matches none.
std::optional<Monitor> monitor_at(std::vector<Monitor> const&, double px, double py);

// The monitor under a point of the desktop (physical pixels), as the tray asks for it.
std::optional<Monitor> get_monitor_from_position(platform::Displays&, double px, double py);

}
