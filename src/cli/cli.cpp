#include <cli/cli.hpp>

#include <fmt/format.h>
#include <glib.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelo_orbyx::cli {

namespace {

struct ActionOption {
    char const* long_name;
    char short_name;
    Action action;
    char const* description;
    // The values an option with one takes, as --help shows them; none for a flag.
    char const* values { nullptr };
};

// Help comes first: it wins when given with another action.
constexpr ActionOption action_options[] = {
    { "help", 'h', Action::Help, "Show these options and exit" },
    { "version", 0, Action::Version, "Show the hub's version and the WebKitGTK version it runs with, and exit" },
    { "show", 0, Action::Show, "Bring the running hub's window to the front, or start the hub" },
    { "enter-ar", 0, Action::EnterAr, "Send the pointer into the AR space, as Control+E does, in the running hub" },
    { "quit", 0, Action::Quit, "End the running hub" },
    { "status", 0, Action::Status, "Print the running hub's state as one JSON object" },
    { "autostart", 0, Action::Autostart, "Start the hub at login (on) or no longer (off), and exit", "on|off" },
};

constexpr std::string_view summary
    = "The Zelo Orbyx hub: finds AR glasses on USB, picks the desktop they show, makes virtual desktops and\n"
      "starts the AR-space renderer. Without options it opens the hub's window, or brings the window of the\n"
      "hub already running to the front.";

struct ContextDeleter {
    void operator()(GOptionContext* context) const { g_option_context_free(context); }
};
using Context = std::unique_ptr<GOptionContext, ContextDeleter>;

struct StrvDeleter {
    void operator()(gchar** strv) const { g_strfreev(strv); }
};

// Every option goes through one callback, which records it in the options the context's main group
// carries. GLib keeps only the last value of an option given twice, so that the callback refuses the
// second; a flag given twice is still the one flag.
struct Options {
    std::array<bool, std::size(action_options)> given {};
    std::array<std::optional<std::string>, std::size(action_options)> values {};
    Context context;

    Options(Options const&) = delete;
    Options& operator=(Options const&) = delete;
    Options()
    {
        // GLib names the program after argv[0] when nobody did; the window's class must not depend on
        // the name it was started by (a launcher link, a renamed copy).
        if (g_strcmp0(g_get_prgname(), std::string(program_name).c_str()) != 0)
            g_set_prgname(std::string(program_name).c_str());

        std::vector<GOptionEntry> entries;
        for (auto const& option : action_options) {
            auto const flags = option.values ? G_OPTION_FLAG_NONE : G_OPTION_FLAG_NO_ARG;
            entries.push_back({ option.long_name, option.short_name, flags, G_OPTION_ARG_CALLBACK, reinterpret_cast<gpointer>(&record),
                option.description, option.values });
        }
        entries.push_back({ nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr });

        context.reset(g_option_context_new(nullptr));
        // GLib's own --help would print and exit inside the parse; ours is an action like the others.
        g_option_context_set_help_enabled(context.get(), FALSE);
        g_option_context_set_summary(context.get(), std::string(summary).c_str());
        GOptionGroup* group = g_option_group_new(nullptr, nullptr, nullptr, this, nullptr);
        g_option_group_add_entries(group, entries.data());
        g_option_context_set_main_group(context.get(), group);
    }

    static gboolean record(gchar const* name, gchar const* value, gpointer data, GError** error)
    {
        auto& options = *static_cast<Options*>(data);
        std::string_view const given_name = name;
        for (std::size_t i = 0; i < std::size(action_options); ++i) {
            auto const& option = action_options[i];
            bool const matches = given_name == fmt::format("--{}", option.long_name)
                || (option.short_name && given_name == fmt::format("-{}", option.short_name));
            if (!matches)
                continue;
            if (option.values && options.given[i]) {
                g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE, "--%s is given more than once", option.long_name);
                return FALSE;
            }
            options.given[i] = true;
            if (option.values)
                options.values[i] = value ? value : "";
            return TRUE;
        }
        g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_UNKNOWN_OPTION, "Unknown option %s", name);
        return FALSE;
    }
};

// A flag written with a value (--help=1) is refused before GLib sees it, since GLib would drop the
// value unseen.
zo::Result<void> refuse_values_of_flags(std::span<char const* const> arguments)
{
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        std::string_view const argument = arguments[i] ? arguments[i] : "";
        if (argument == "--")
            break;
        auto const equals = argument.find('=');
        if (!argument.starts_with("--") || equals == std::string_view::npos)
            continue;
        auto const name = argument.substr(2, equals - 2);
        for (auto const& option : action_options) {
            if (!option.values && name == option.long_name)
                return zo::Error { fmt::format("--{} takes no value", option.long_name) };
        }
    }
    return {};
}

}

zo::Result<Command> parse(std::span<char const* const> arguments)
{
    ZO_TRY(refuse_values_of_flags(arguments));
    Options options;
    // The parse takes out what it recognised, so it works on a copy.
    std::unique_ptr<gchar*, StrvDeleter> rest(g_new0(gchar*, arguments.size() + 1));
    for (std::size_t i = 0; i < arguments.size(); ++i)
        rest.get()[i] = g_strdup(arguments[i]);

    GError* error = nullptr;
    gchar** strv = rest.release();
    bool const parsed = g_option_context_parse_strv(options.context.get(), &strv, &error);
    rest.reset(strv);
    if (!parsed) {
        std::string message = error ? error->message : "the options cannot be read";
        g_clear_error(&error);
        return zo::Error { std::move(message) };
    }
    // What is left is the program's name and anything that was no option; GLib leaves the "--"
    // that ended the options in front of what followed it.
    std::size_t stray = 1;
    if (rest.get()[0] && rest.get()[stray] && std::string_view(rest.get()[stray]) == "--")
        ++stray;
    if (rest.get()[0] && rest.get()[stray])
        return zo::Error { fmt::format("Unexpected argument \"{}\"", rest.get()[stray]) };

    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < std::size(action_options); ++i) {
        if (options.given[i])
            chosen.push_back(i);
    }
    if (chosen.empty())
        return Command {};
    auto const& first = action_options[chosen.front()];
    if (first.action == Action::Help)
        return Command { Action::Help };
    if (chosen.size() > 1)
        return zo::Error { fmt::format("--{} and --{} cannot be given together", first.long_name, action_options[chosen[1]].long_name) };
    Command command { first.action };
    if (first.action == Action::Autostart) {
        std::string_view const value = *options.values[chosen.front()];
        if (value != "on" && value != "off")
            return zo::Error { fmt::format("--autostart takes on or off, not \"{}\"", value) };
        command.autostart = value == "on" ? OnOff::On : OnOff::Off;
    }
    return command;
}

std::string help_text()
{
    Options options;
    gchar* text = g_option_context_get_help(options.context.get(), TRUE, nullptr);
    std::string help = text;
    g_free(text);
    return help;
}

std::string version_text(Versions const& versions)
{
    return fmt::format("ZeloOrbyx {}\nWebKitGTK {}.{}.{}\n", versions.hub, versions.webkit.major, versions.webkit.minor, versions.webkit.micro);
}

Start run_early_actions(std::span<char const* const> arguments, Versions const& versions, SwitchAutostart const& autostart_switch, std::FILE* out,
    std::FILE* err)
{
    auto const command = parse(arguments);
    if (!command) {
        fmt::print(err, "{}: {}\n\n{}", program_name, command.error().message, help_text());
        return 2;
    }
    switch (command->action) {
    case Action::Run:
    case Action::Show:
    case Action::EnterAr:
    case Action::Quit:
    case Action::Status:
        return *command;
    case Action::Help:
        fmt::print(out, "{}", help_text());
        return 0;
    case Action::Version:
        fmt::print(out, "{}", version_text(versions));
        return 0;
    case Action::Autostart:
        return autostart_switch(command->autostart, out, err);
    }
    return *command;
}

}
