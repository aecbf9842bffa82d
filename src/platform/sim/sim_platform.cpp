#include <platform/event_tap_middle_button.hpp>
#include <platform/sim/control_channel.hpp>
#include <platform/sim/script.hpp>
#include <platform/sim/sim_platform.hpp>

#include <virtual_display/class_sequence.hpp>

#include <zo/log.hpp>

#include <cstdlib>

namespace zelo_orbyx::platform::sim {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::platform::sim";

struct SimBackEnd {
    std::shared_ptr<SimMachine> machine;
    std::unique_ptr<ControlChannel> control;
};

std::optional<std::filesystem::path> path_from(std::string_view variable)
{
    char const* value = std::getenv(std::string(variable).c_str());
    if (!value || !*value)
        return std::nullopt;
    return std::filesystem::path(value);
}

}

SimOptions SimOptions::from_environment() { return SimOptions { path_from(world_variable), path_from(control_variable) }; }

void apply_default_world(SimMachine& machine)
{
    DisplayFacts panel;
    panel.id = 1;
    panel.points_wide = 1512;
    panel.points_high = 982;
    panel.screen = DisplayFacts::Screen { .scale_factor = 2.0, .localized_name = "Built-in Display" };
    panel.model_number = 41240;
    panel.refresh_rate = 120;
    panel.is_main = true;
    (void)machine.add_display(panel);
}

Platform make_platform(std::shared_ptr<SimMachine> machine)
{
    Platform platform;
    platform.name = std::string(back_end_name);
    platform.displays = machine;
    platform.usb = machine;
    platform.permissions = machine;
    platform.hot_keys = machine;
    platform.tray = machine;
    platform.dialogs = machine;
    platform.opener = machine;
    platform.virtual_displays = std::make_shared<virtual_display::ClassSequence>(machine->virtual_display_ops());
    platform.middle_button = std::make_shared<EventTapMiddleButton>(machine->event_tap());
    platform.back_end_state = std::make_shared<SimBackEnd>(SimBackEnd { machine, nullptr });
    return platform;
}

std::shared_ptr<SimMachine> machine_of(Platform const& platform)
{
    if (platform.name != back_end_name || !platform.back_end_state)
        return nullptr;
    return std::static_pointer_cast<SimBackEnd>(platform.back_end_state)->machine;
}

zo::Result<Platform> create_sim_platform(zo::runtime::Executor& ui, zo::runtime::BackgroundRuntime& background, SimOptions const& options)
{
    auto machine = SimMachine::create(ui);
    apply_default_world(*machine);
    if (options.world_file) {
        ZO_TRY(load_world_file(*machine, *options.world_file));
        zo::log::info(log_target, "Simulated machine set up from {}", options.world_file->string());
    }
    auto platform = make_platform(machine);
    if (options.control_socket) {
        std::static_pointer_cast<SimBackEnd>(platform.back_end_state)->control
            = ZO_TRY(ControlChannel::start(machine, *options.control_socket, background.io_context()));
    }
    return platform;
}

}
