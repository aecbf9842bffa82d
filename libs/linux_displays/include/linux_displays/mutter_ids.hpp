#pragma once

// The id the hub gives a monitor of a GNOME (Mutter) session, from the four strings Mutter names it
// by, so that the hub and the renderer find the same monitor by the same id. Any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace zo::linux_displays {

// True for the virtual monitor of a ScreenCast session (RecordVirtual), as Mutter names them all.
bool is_mutter_screen_cast_monitor(std::string_view vendor, std::string_view product);

// A hash of Mutter's four strings, so the same monitor on the same connector keeps it across
// restarts and re-plugs. A screen cast's virtual monitor is Mutter's for one run only, and Mutter
// numbers them again from the start after a restart, so its id hashes `instance` (Mutter's unique
// bus name) too. Never 0.
uint32_t mutter_display_id(std::string_view connector, std::string_view vendor, std::string_view product, std::string_view serial, std::string_view instance);


// A UUID text (8-4-4-4-12 upper-case hex digits) that names the monitor itself, wherever it is
// plugged; only a monitor that says nothing about itself is known by its connector, and a screen
// cast's virtual monitor by its run of Mutter, as for its id.
std::string mutter_display_uuid(std::string_view connector, std::string_view vendor, std::string_view product, std::string_view serial, std::string_view instance);

}
