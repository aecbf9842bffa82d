#pragma once

// What the hub and the renderer read of an X server's monitors the same way: an output's EDID, an
// atom's name, and the rule that gives each monitor its own id. On the calling thread's connection.

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace zo::linux_displays {

// The output's EDID property as RandR gives it, or nothing when it has none.
std::vector<uint8_t> edid_of(::Display*, RROutput);

// The atom's name; empty for None.
std::string atom_name(::Display*, Atom);

// The id of the next monitor in the X server's order: `id` itself, or, when an earlier monitor of the
// listing took it (two monitors that look alike on connectors that hash alike), the next free one;
// never 0. `taken` holds the ids given so far.
uint32_t claim_display_id(std::set<uint32_t>& taken, uint32_t id);

}
