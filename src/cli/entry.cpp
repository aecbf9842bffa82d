#include <cli/cli.hpp>

#include <webkit2/webkit2.h>

#include <cstdio>

// What ties the command line to the running process: the real WebKitGTK and the standard streams.
// The rest of the unit does without WebKitGTK, so its fuzz target does too.

namespace zelo_orbyx::cli {

EngineVersion webkit_version()
{
    return { webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version() };
}

Start handle_command_line(int argc, char** argv)
{
    std::span<char const* const> arguments(const_cast<char const* const*>(argv), argc > 0 ? static_cast<std::size_t>(argc) : 0);
    auto start = run_early_actions(arguments, Versions { ZO_HUB_VERSION, webkit_version() }, stdout, stderr);
    std::fflush(stdout);
    return start;
}

}
