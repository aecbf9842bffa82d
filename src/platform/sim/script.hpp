#pragma once

// The simulator's script language, shared by the world file and the control channel. Both are JSON;
// the README's "Simulated machine" section describes every key and command.

#include <platform/sim/sim_machine.hpp>

#include <zo/result.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace zelo_orbyx::platform::sim {

// A world: one JSON object whose keys set up displays, USB devices, permissions, failures and
// dialog answers. Keys it does not know are refused, so a typing error does not pass unnoticed.
[[nodiscard]] zo::Result<void> apply_world(SimMachine&, std::string_view json_text);
// The same from a file of at most 1 MiB.
[[nodiscard]] zo::Result<void> load_world_file(SimMachine&, std::filesystem::path const&);

// One control command, a JSON object with a "cmd" member, and its reply: a JSON object on one line
// with "ok": true and what the command reads back, or "ok": false and "error". Never throws, whatever
// the line holds.
std::string run_command_line(SimMachine&, std::string_view line);

}
