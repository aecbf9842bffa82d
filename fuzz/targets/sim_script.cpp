// The simulated machine's script: the first line of the input is a world file (none when the line
// is empty), every further line one command on the control channel. The machine has a hot key, a
// tray icon and a USB watch in place, so that commands reach handlers as they do in a running hub.
//
// Checked: a world or a line holding a NUL byte, which JSON allows nowhere, is refused as not JSON;
// every reply is one line holding a JSON object whose "ok" is true or false, with an "error" text
// when false.

#include "../support.hpp"

#include <platform/sim/script.hpp>
#include <platform/sim/sim_machine.hpp>

#include <runtime/manual_executor.hpp>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace zelo_orbyx::platform;
using zo::fuzz::require;

void check_reply(std::string_view line, std::string const& reply)
{
    require(reply.find('\n') == std::string::npos, "a reply is one line");
    auto const parsed = nlohmann::json::parse(reply, nullptr, false);
    require(parsed.is_object(), "a reply is a JSON object");
    auto const ok = parsed.find("ok");
    require(ok != parsed.end() && ok->is_boolean(), "a reply says whether the command was done");
    if (!ok->get<bool>()) {
        auto const error = parsed.find("error");
        require(error != parsed.end() && error->is_string(), "a refusal says why");
    }
    if (line.find('\0') != std::string_view::npos)
        require(!ok->get<bool>(), "a line with a NUL byte is refused");
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    zo::fuzz::quiet_log();
    zo::runtime::ManualExecutor ui;
    auto machine = sim::SimMachine::create(ui);
    size_t handled = 0;
    auto hot_key = machine->register_hot_key(*parse_hot_key("Control+E"), [&](HotKeyState) { ++handled; });
    require(hot_key.ok(), "the hot key is registered");
    machine->set_event_handler([&](TrayEvent) { ++handled; });
    require(machine->create_icon({ 1, 1, { 0, 0, 0, 255 } }).ok(), "the tray icon is made");
    auto usb_watch = machine->watch([&](UsbEvent) { ++handled; });

    std::string_view input(reinterpret_cast<char const*>(data), size);
    auto const first_end = input.find('\n');
    auto const world = input.substr(0, first_end);
    input = first_end == std::string_view::npos ? std::string_view {} : input.substr(first_end + 1);
    if (!world.empty()) {
        auto const applied = sim::apply_world(*machine, world);
        require(!applied.ok() || world.find('\0') == std::string_view::npos, "a world with a NUL byte is refused");
        ui.run_until_idle();
    }

    while (!input.empty()) {
        auto const end = input.find('\n');
        auto const line = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view {} : input.substr(end + 1);
        check_reply(line, sim::run_command_line(*machine, line));
        ui.run_until_idle();
    }
    return 0;
}
