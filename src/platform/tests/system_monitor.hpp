#pragma once

// What each contract harness reads from the system itself, beside the back end, to hold its display
// list against.

#include <cstdint>

namespace zelo_orbyx::platform::contract {

// A monitor as the system describes it, in points of the desktop.
struct SystemMonitor {
    double x { 0 };
    double y { 0 };
    uint32_t wide { 0 };
    uint32_t high { 0 };
    bool primary { false };
    friend bool operator==(SystemMonitor const&, SystemMonitor const&) = default;
};

}
