#pragma once

// What Mutter's DisplayConfig.GetCurrentState says about the monitors, and the display facts the hub
// makes of it. Mutter lists physical monitors (connector, vendor, product, serial, modes) and, apart
// from them, logical monitors (position, scale, transform, primary) that show one or more physical
// monitors; a monitor that shows nothing is off and not a display. Any thread.

#include <platform/platform.hpp>

#include <glib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelo_orbyx::platform::gnome {

// Mutter's monitor identity: the four strings that name a monitor in every call.
struct MonitorIdentity {
    std::string connector;
    std::string vendor;
    std::string product;
    std::string serial;
    friend bool operator==(MonitorIdentity const&, MonitorIdentity const&) = default;
};

struct MutterMode {
    std::string id;
    int32_t width { 0 };
    int32_t height { 0 };
    double refresh_rate { 0 };
    std::vector<double> supported_scales;
    bool current { false };
};

struct MutterMonitor {
    MonitorIdentity identity;
    std::vector<MutterMode> modes;
    // The "display-name" property: the maker's and the model's names as GNOME Settings shows them.
    std::string display_name;

    MutterMode const* current_mode() const;
};

struct MutterLogicalMonitor {
    int32_t x { 0 };
    int32_t y { 0 };
    double scale { 1 };
    // wl_output's transform: 0 to 3 turn by 90° steps counter-clockwise, 4 to 7 flip first.
    uint32_t transform { 0 };
    bool primary { false };
    std::vector<MonitorIdentity> monitors;
};

// Mutter's "layout-mode": in the logical layout, positions are in logical pixels (already divided
// by each monitor's scale); in the physical one, in the monitors' own pixels.
enum class LayoutMode : uint32_t { Logical = 1, Physical = 2 };

struct MutterState {
    uint32_t serial { 0 };
    std::vector<MutterMonitor> monitors;
    std::vector<MutterLogicalMonitor> logical_monitors;
    LayoutMode layout_mode { LayoutMode::Logical };
    // The unique bus name of the Mutter that answered: each run of Mutter has its own.
    std::string instance;

    MutterMonitor const* monitor(std::string_view connector) const;
};

inline constexpr char const* current_state_type = "(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})";

// The reply of GetCurrentState, of current_state_type.
MutterState parse_current_state(GVariant* reply);

// The hub's id of a monitor: a hash of Mutter's four strings, so the same monitor on the same
// connector keeps it across restarts and re-plugs. A screen cast's virtual monitor is Mutter's for
// one run only, and Mutter numbers them again from the start after a restart, so its id hashes
// `instance` (Mutter's unique bus name) too: another program's monitor made after a restart never
// gets the id of one the hub had. Never 0.
uint32_t display_id(MonitorIdentity const&, std::string_view instance = {});

// True for the virtual monitor of a ScreenCast session (RecordVirtual), as Mutter names them all.
bool is_screen_cast_monitor(MonitorIdentity const&);

// The product code as a number ("0x5a2d" or "23085"), 0 when Mutter gives a name instead.
uint32_t model_number(std::string_view product);

// Degrees the picture is turned clockwise, for a wl_output transform.
float rotation_of(uint32_t transform);

// One display for each logical monitor, from its first physical monitor: origin and size in points
// (pixels divided by the logical monitor's scale), the current mode's refresh rate, the rotation,
// the primary flag (the first one when Mutter names none) and the names. Ids are unique within the
// list: a clash moves the later one on.
std::vector<DisplayFacts> facts_of(MutterState const&);

// The id facts_of gives the display that shows `connector`; nothing when none does.
std::optional<uint32_t> listed_id(MutterState const&, std::string_view connector);

}
