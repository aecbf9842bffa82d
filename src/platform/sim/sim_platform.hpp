#pragma once

// The simulated back end as a whole: the machine, its start-up world and its control channel.
//
//     ZELO_ORBYX_PLATFORM=sim                       selects it
//     ZELO_ORBYX_SIM_WORLD=<file.json>              a world to start from (script.hpp)
//     ZELO_ORBYX_SIM_CONTROL=<folder>/<name>.sock   a control channel at that path (control_channel.hpp)

#include <platform/platform.hpp>
#include <platform/sim/sim_machine.hpp>

#include <runtime/background.hpp>

#include <filesystem>
#include <optional>
#include <string_view>

namespace zelo_orbyx::platform::sim {

inline constexpr std::string_view back_end_name = "sim";
inline constexpr std::string_view world_variable = "ZELO_ORBYX_SIM_WORLD";
inline constexpr std::string_view control_variable = "ZELO_ORBYX_SIM_CONTROL";

struct SimOptions {
    std::optional<std::filesystem::path> world_file;
    std::optional<std::filesystem::path> control_socket;

    // From ZELO_ORBYX_SIM_WORLD and ZELO_ORBYX_SIM_CONTROL; an empty variable counts as unset.
    static SimOptions from_environment();
};

// The world a machine starts in without a world file: one main display (a 1512 x 982 point panel
// at scale factor 2, 120 Hz), no USB devices, both permissions granted.
void apply_default_world(SimMachine&);

// The platform over a fresh machine in the default world, then the world file's, with the control
// channel when one is asked for. Fails with a message naming what was wrong.
[[nodiscard]] zo::Result<Platform> create_sim_platform(zo::runtime::Executor& ui, zo::runtime::BackgroundRuntime& background, SimOptions const&);

// The platform over a given machine (tests).
Platform make_platform(std::shared_ptr<SimMachine>);

// The machine behind a platform made by this back end, or null for another back end.
std::shared_ptr<SimMachine> machine_of(Platform const&);

}
