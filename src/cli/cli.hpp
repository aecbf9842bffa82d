#pragma once

// The hub's command line, read at the very top of main() before anything else runs: a start that
// asks for help or the version answers and ends without touching the settings, the log or the
// running hub. Main thread only, before any other thread exists (GLib's program name is set here).

#include <zo/result.hpp>

#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace zelo_orbyx::cli {

// The name the hub goes by on the command line and towards the desktop: GTK takes the window's
// WM_CLASS (and the Wayland app id) from it, and the launcher entry's StartupWMClass names it.
inline constexpr std::string_view program_name = "zelo_orbyx";
// The application's id: the names of the launcher entry, the AppStream data and the icon.
inline constexpr std::string_view application_id = "org.zeloorbyx.Hub";

// What one start was asked to do. An option that picks an action adds its value here and its row
// to the option table in cli.cpp; at most one action option may be given, and --help wins over
// the others.
enum class Action {
    Run,
    Help,
    Version,
    // Requests to the hub already running; --show starts one when none runs.
    Show,
    EnterAr,
    Quit,
    Status,
    // Switches start at login on or off and ends; no hub needs to run.
    Autostart,
};

enum class OnOff { On, Off };

struct Command {
    Action action { Action::Run };
    // What --autostart asked for; only Action::Autostart reads it.
    OnOff autostart { OnOff::On };

    friend bool operator==(Command const&, Command const&) = default;
};

struct EngineVersion {
    unsigned major { 0 };
    unsigned minor { 0 };
    unsigned micro { 0 };
};

// The versions --version reports.
struct Versions {
    std::string_view hub;
    EngineVersion webkit;
};

// The command in `arguments` (the program's own name first, as main() gets them). An unknown
// option, a stray argument or two actions at once is an error whose message says which.
[[nodiscard]] zo::Result<Command> parse(std::span<char const* const> arguments);

// The --help text: usage, then every option.
std::string help_text();

// "ZeloOrbyx <version>", then the web engine's version, one a line.
std::string version_text(Versions const& versions);

// Either the exit status of an action that ended the program at once, or the command to carry out.
using Start = std::variant<int, Command>;

// Switches start at login as asked, says on `out` what it did (on `err` why it could not), and gives
// the exit status.
using SwitchAutostart = std::function<int(OnOff, std::FILE* out, std::FILE* err)>;

// Carries out the actions that end the program at once, writing to `out` and `err`: the exit status
// (0 for help and version, 2 for a usage error, with the usage on `err`; --autostart's is
// `autostart_switch`'s), or the command when the hub is to run or to ask the running hub.
Start run_early_actions(std::span<char const* const> arguments, Versions const& versions, SwitchAutostart const& autostart_switch, std::FILE* out,
    std::FILE* err);

// The hub's entry in the user's autostart folder ($XDG_CONFIG_HOME/autostart), starting the
// launcher this process runs as: 0 once switched, 1 with the reason when it cannot be.
int switch_autostart(OnOff wanted, std::FILE* out, std::FILE* err);

// What main() calls first: the program name set, the real versions and autostart folder, standard
// output and error.
Start handle_command_line(int argc, char** argv);

// The WebKitGTK library the hub runs with (not the one it was built against).
EngineVersion webkit_version();

}
