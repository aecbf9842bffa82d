#include <cli/cli.hpp>

#include <autostart/start_at_login.hpp>

#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include <cstdio>

// What ties the command line to the running process: the real WebKitGTK, the user's autostart
// folder and the standard streams. The rest of the unit does without them, so its fuzz target does
// too.

namespace zelo_orbyx::cli {

int switch_autostart(OnOff wanted, std::FILE* out, std::FILE* err)
{
    auto const unchanged = [&](zo::Error const& error) {
        fmt::print(err, "{}: start at login unchanged: {}\n", program_name, error.message);
        return 1;
    };
    auto const start = autostart::StartAtLogin::for_running_hub({ std::string(application_id), std::string(program_name) });
    if (!start)
        return unchanged(start.error());
    auto const entry = start->entry_path().string();
    if (wanted == OnOff::On) {
        if (auto const on = start->switch_on(); !on)
            return unchanged(on.error());
        fmt::print(out, "ZeloOrbyx will start at login: wrote {}, which starts {}\n", entry, start->launcher().string());
        return 0;
    }
    auto const removed = start->switch_off();
    if (!removed)
        return unchanged(removed.error());
    if (*removed)
        fmt::print(out, "ZeloOrbyx will not start at login: removed {}\n", entry);
    else
        fmt::print(out, "ZeloOrbyx will not start at login: there was no {}\n", entry);
    return 0;
}

EngineVersion webkit_version()
{
    return { webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version() };
}

Start handle_command_line(int argc, char** argv)
{
    std::span<char const* const> arguments(const_cast<char const* const*>(argv), argc > 0 ? static_cast<std::size_t>(argc) : 0);
    auto start = run_early_actions(arguments, Versions { ZO_HUB_VERSION, webkit_version() }, switch_autostart, stdout, stderr);
    std::fflush(stdout);
    return start;
}

}
