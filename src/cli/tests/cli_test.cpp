/*
 * Drives the command line from argument lists to parsed commands, printed text and exit statuses,
 * all inside the test process. The two tables feed parse() directly, while run() goes through
 * run_early_actions() with temporary files in place of the standard streams and a made-up version,
 * so that a test can compare exact output. The default autostart switch of run() fails the test
 * when called; the one test that passes the real switch first points XDG_CONFIG_HOME at a
 * temporary folder. Parsing and building the help text also set GLib's program name, which is
 * state the whole process shares.
 */
#include <cli/cli.hpp>

#include <zelo_ar_space/testing.hpp>

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace zelo_orbyx::cli;

namespace {

struct Written {
    // Empty when the arguments ended in a command to carry out rather than in an exit status; a
    // status of 0 is therefore not the same as none.
    std::optional<int> status;
    std::string out;
    std::string err;
};

// Takes over the file and closes it, which also deletes it since it came from tmpfile(). Each
// stream can be read back just once.
std::string read_back(std::FILE* file)
{
    // The stream was last written to and stands at its end. C requires a reposition or a flush
    // between writing and reading, and this does both jobs.
    std::rewind(file);
    std::string text;
    char buffer[4096];
    // The count decides how much is appended, since the buffer has no terminating null and the
    // last block is usually short. A file nothing was written to gives 0 at once and so an empty
    // string.
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, got);
    std::fclose(file);
    return text;
}

int must_not_switch(OnOff, std::FILE*, std::FILE*)
{
    ADD_FAILURE() << "start at login was switched";
    // A status no test expects, so that a check on the exit status fails too if the switch is
    // reached.
    return 99;
}

Written run(std::vector<char const*> arguments, SwitchAutostart const& switch_autostart = must_not_switch)
{
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    auto const start = run_early_actions(arguments, Versions { "9.8.7", { 2, 40, 5 } }, switch_autostart, out, err);
    auto const* status = std::get_if<int>(&start);
    // Holding a Command makes the pointer null, which becomes an empty status. The members of a
    // braced list are filled from left to right, and each file is closed by its own read.
    return { status ? std::optional(*status) : std::nullopt, read_back(out), read_back(err) };
}

}

TEST(CommandLine, options_pick_their_action)
{
    struct {
        std::vector<char const*> arguments;
        // A row that names just an action leaves autostart at its default, On.
        Command command;
    } const cases[] = {
        { { "zelo_orbyx" }, Action::Run },
        { {}, Action::Run },
        { { "zelo_orbyx", "--help" }, Action::Help },
        { { "zelo_orbyx", "-h" }, Action::Help },
        { { "zelo_orbyx", "--version" }, Action::Version },
        { { "zelo_orbyx", "--version", "--version" }, Action::Version },
        // Help wins over any other action, in either order.
        { { "zelo_orbyx", "--version", "--help" }, Action::Help },
        { { "zelo_orbyx", "--help", "--version" }, Action::Help },
        { { "zelo_orbyx", "--show" }, Action::Show },
        { { "zelo_orbyx", "--enter-ar" }, Action::EnterAr },
        { { "zelo_orbyx", "--quit" }, Action::Quit },
        { { "zelo_orbyx", "--status" }, Action::Status },
        { { "zelo_orbyx", "--status", "--help" }, Action::Help },
        // Everything after "--" is an argument, and there is none here.
        { { "zelo_orbyx", "--" }, Action::Run },
        { { "zelo_orbyx", "--autostart=on" }, { Action::Autostart, OnOff::On } },
        { { "zelo_orbyx", "--autostart=off" }, { Action::Autostart, OnOff::Off } },
        { { "zelo_orbyx", "--autostart", "off" }, { Action::Autostart, OnOff::Off } },
        { { "zelo_orbyx", "--autostart=maybe", "--help" }, Action::Help },
    };
    for (auto const& c : cases) {
        auto const command = parse(c.arguments);
        // Has to stop the test on an error, as the checks below read the command out of the
        // result.
        ASSERT_TRUE(command) << c.arguments.size() << " arguments: " << command.error().message;
        // The row without any arguments has no last element to read.
        auto const last = c.arguments.empty() ? "" : c.arguments.back();
        EXPECT_EQ(command->action, c.command.action) << c.arguments.size() << " arguments, last " << last;
        // For other actions the value means nothing, so it is not compared.
        if (c.command.action == Action::Autostart) {
            EXPECT_EQ(command->autostart, c.command.autostart) << last;
        }
    }
}

TEST(CommandLine, wrong_command_lines_are_refused_with_a_message_that_names_the_culprit)
{
    struct {
        std::vector<char const*> arguments;
        // A part of the message is enough, because several of them are worded by GLib, such as
        // those for an unknown option or a missing value. Where two actions clash, the names come
        // in the order of the option table, not as typed: "--autostart=on --show" gives "--show
        // and --autostart".
        std::string_view in_message;
    } const cases[] = {
        { { "zelo_orbyx", "--verbose" }, "--verbose" },
        { { "zelo_orbyx", "-x" }, "-x" },
        // GLib's own help options are not the hub's: --help is one of its actions.
        { { "zelo_orbyx", "--help-all" }, "--help-all" },
        { { "zelo_orbyx", "start" }, "\"start\"" },
        { { "zelo_orbyx", "--version", "later" }, "\"later\"" },
        { { "zelo_orbyx", "--", "--help" }, "\"--help\"" },
        { { "zelo_orbyx", "--quit", "--status" }, "--quit and --status" },
        { { "zelo_orbyx", "--autostart=maybe" }, "--autostart takes on or off, not \"maybe\"" },
        { { "zelo_orbyx", "--autostart=ON" }, "not \"ON\"" },
        { { "zelo_orbyx", "--autostart=" }, "not \"\"" },
        { { "zelo_orbyx", "--autostart" }, "--autostart" },
        { { "zelo_orbyx", "--autostart=on", "--show" }, "--show and --autostart" },
        { { "zelo_orbyx", "--autostart=on", "later" }, "\"later\"" },
        // GLib dropped a flag's value unseen and kept the last of two values.
        { { "zelo_orbyx", "--help=1" }, "--help takes no value" },
        { { "zelo_orbyx", "--version=2" }, "--version takes no value" },
        { { "zelo_orbyx", "--status=1" }, "--status takes no value" },
        { { "zelo_orbyx", "--quit=" }, "--quit takes no value" },
        { { "zelo_orbyx", "--autostart=on", "--autostart=off" }, "--autostart is given more than once" },
        { { "zelo_orbyx", "--autostart", "on", "--autostart=on" }, "--autostart is given more than once" },
    };
    for (auto const& c : cases) {
        auto const command = parse(c.arguments);
        ASSERT_FALSE(command) << c.arguments.back();
        EXPECT_NE(command.error().message.find(c.in_message), std::string::npos) << command.error().message;
    }
}

TEST(CommandLine, help_lists_every_option_under_the_program_name)
{
    auto const help = help_text();
    // The match stops inside GLib's option placeholder, so it does not depend on how the ellipsis
    // after it is written.
    EXPECT_TRUE(help.starts_with("Usage:\n  zelo_orbyx [OPTION")) << help;
    EXPECT_NE(help.find("-h, --help"), std::string::npos) << help;
    EXPECT_NE(help.find("--version"), std::string::npos) << help;
    // GLib joins the option's name and its value description with the equals sign; flags have no
    // such description.
    EXPECT_NE(help.find("--autostart=on|off"), std::string::npos) << help;
    // GLib's help groups are switched off, so none of their options is offered.
    EXPECT_EQ(help.find("--help-all"), std::string::npos) << help;
}

TEST(CommandLine, version_names_the_hub_and_the_web_engine)
{
    EXPECT_EQ(version_text({ "0.0.2", { 2, 42, 1 } }), "ZeloOrbyx 0.0.2\nWebKitGTK 2.42.1\n");
}

TEST(CommandLine, early_actions_write_where_they_belong_and_set_the_exit_status)
{
    auto const help = run({ "zelo_orbyx", "--help" });
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, help_text());
    EXPECT_EQ(help.err, "");

    auto const version = run({ "zelo_orbyx", "--version" });
    EXPECT_EQ(version.status, 0);
    // These are the numbers run() passes in, 9.8.7 and 2, 40, 5, so the text follows its argument
    // and not the library in use.
    EXPECT_EQ(version.out, "ZeloOrbyx 9.8.7\nWebKitGTK 2.40.5\n");
    EXPECT_EQ(version.err, "");

    // A usage error: the reason and the usage on standard error, nothing on standard output.
    auto const unknown = run({ "zelo_orbyx", "--frobnicate" });
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.out, "");
    // The three checks cover the message from front to back: program name, culprit, then the full
    // help text as its end.
    EXPECT_TRUE(unknown.err.starts_with("zelo_orbyx: ")) << unknown.err;
    EXPECT_NE(unknown.err.find("--frobnicate"), std::string::npos) << unknown.err;
    EXPECT_TRUE(unknown.err.ends_with(help_text())) << unknown.err;

    auto const start = run({ "zelo_orbyx" });
    // Nothing ended the start early, so the command goes back to the caller and neither stream is
    // touched.
    EXPECT_EQ(start.status, std::nullopt);
    EXPECT_EQ(start.out, "");
    EXPECT_EQ(start.err, "");
}

// --autostart switches the entry itself and says what it did; it needs no hub running. A bad value
// switches nothing (run's default switch fails the test when called).
TEST(CommandLine, autostart_switches_the_entry_in_the_config_folder_and_says_so)
{
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "zo_cli_XXXXXX").string();
    // Replaces the X's in place, so the pattern must be a writable string, and it holds the real
    // path only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fs::path const config = pattern;
    zelo_ar_space::testing::ScopedEnvironment environment;
    // Must come before the first switch, or the entry would be written to the autostart folder of
    // whoever runs the tests.
    environment.set("XDG_CONFIG_HOME", config.string());
    auto const entry = config / "autostart" / "org.zeloorbyx.Hub.desktop";
    // The running executable is the test program itself, and that is the launcher the entry has to
    // name.
    auto const self = fs::read_symlink("/proc/self/exe");

    auto const on = run({ "zelo_orbyx", "--autostart=on" }, switch_autostart);
    EXPECT_EQ(on.status, 0);
    EXPECT_EQ(on.out, "ZeloOrbyx will start at login: wrote " + entry.string() + ", which starts " + self.string() + "\n");
    EXPECT_EQ(on.err, "");
    std::ifstream written(entry);
    std::string const text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    // The line breaks on both sides pin a whole line: the path with nothing before the key and no
    // arguments after it.
    EXPECT_NE(text.find("\nExec=" + self.string() + "\n"), std::string::npos) << text;

    auto const off = run({ "zelo_orbyx", "--autostart=off" }, switch_autostart);
    EXPECT_EQ(off.status, 0);
    EXPECT_EQ(off.out, "ZeloOrbyx will not start at login: removed " + entry.string() + "\n");
    EXPECT_FALSE(fs::exists(entry));
    auto const again = run({ "zelo_orbyx", "--autostart=off" }, switch_autostart);
    // Switching off what is already off succeeds; just the wording tells the two cases apart.
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "ZeloOrbyx will not start at login: there was no " + entry.string() + "\n");

    // A bad value is a usage error like any other, and touches nothing.
    auto const bad = run({ "zelo_orbyx", "--autostart=yes" });
    // The value is refused while parsing, before any switch could be called, hence 2 and not the
    // switch's own 1.
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_TRUE(bad.err.ends_with(help_text())) << bad.err;
    EXPECT_FALSE(fs::exists(entry));

    // A folder that cannot be made: the reason on standard error and status 1.
    fs::remove_all(config / "autostart");
    // The temporary stream closes at the end of this statement and leaves a plain file under the
    // folder's name, so the folder cannot be created.
    std::ofstream(config / "autostart") << "a file where the folder should be";
    auto const blocked = run({ "zelo_orbyx", "--autostart=on" }, switch_autostart);
    EXPECT_EQ(blocked.status, 1);
    EXPECT_EQ(blocked.out, "");
    // Ends at the colon, since the system's reason follows it.
    EXPECT_TRUE(blocked.err.starts_with("zelo_orbyx: start at login unchanged: cannot write " + entry.string() + ": ")) << blocked.err;
    fs::remove_all(config);
}

TEST(CommandLine, program_name_does_not_follow_the_name_it_was_started_by)
{
    // GTK takes the window's class from GLib's program name; a launcher link or a renamed copy must
    // not change it, or the desktop entry would no longer match the window.
    ASSERT_TRUE(parse(std::vector<char const*> { "/usr/bin/some-other-name" }));
    // parse() sets the name while it builds its options, before GLib could derive one from the
    // first argument.
    EXPECT_STREQ(g_get_prgname(), "zelo_orbyx");
    EXPECT_TRUE(help_text().starts_with("Usage:\n  zelo_orbyx ")) << help_text();
}

TEST(CommandLine, webkit_version_is_the_library_in_use)
{
    auto const version = webkit_version();
    EXPECT_EQ(version.major, webkit_get_major_version());
    EXPECT_EQ(version.minor, webkit_get_minor_version());
    EXPECT_EQ(version.micro, webkit_get_micro_version());
    // The checks above compare with the very calls the function makes; this one does not depend on
    // them.
    EXPECT_GE(version.major, 2u);
}
