#include <autostart/start_at_login.hpp>

#include <zelo_ar_space/testing.hpp>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace zelo_orbyx::autostart;
namespace fs = std::filesystem;

namespace {

HubNames const names { "org.zeloorbyx.Hub", "zelo_orbyx" };

std::string read(fs::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void write(fs::path const& path, std::string const& text) { std::ofstream(path, std::ios::binary) << text; }

struct KeyFileDeleter {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

// The key as a desktop reads it, or "(none)".
std::string key_of(fs::path const& entry, char const* key)
{
    std::unique_ptr<GKeyFile, KeyFileDeleter> file(g_key_file_new());
    if (!g_key_file_load_from_file(file.get(), entry.c_str(), G_KEY_FILE_NONE, nullptr))
        return "(unreadable)";
    gchar* value = g_key_file_get_string(file.get(), "Desktop Entry", key, nullptr);
    std::string text = value ? value : "(none)";
    g_free(value);
    return text;
}

// desktop-file-validate's verdict: empty when it accepts the file, else what it said.
std::string validation_errors(fs::path const& entry)
{
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    char const* argv[] = { "desktop-file-validate", entry.c_str(), nullptr };
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status, &error)) {
        std::string message = std::string("cannot run desktop-file-validate (bash scripts/setup.sh --test installs it): ") + error->message;
        g_error_free(error);
        return message;
    }
    std::string said = std::string(out ? out : "") + (err ? err : "");
    g_free(out);
    g_free(err);
    if (g_spawn_check_wait_status(status, nullptr))
        return {};
    return said.empty() ? "refused" : said;
}

class StartAtLoginTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "zo_autostart_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::permissions(m_root / "config" / "autostart", fs::perms::owner_all, ignored);
        fs::remove_all(m_root, ignored);
    }

    fs::path m_root;
};

}

TEST_F(StartAtLoginTest, on_writes_a_valid_entry_in_a_new_private_folder_and_off_removes_it)
{
    auto const folder = m_root / "config" / "autostart";
    StartAtLogin const start(folder, names, "/usr/bin/zelo_orbyx");
    EXPECT_EQ(start.entry_path(), folder / "org.zeloorbyx.Hub.desktop");
    EXPECT_FALSE(start.enabled());

    ASSERT_TRUE(start.switch_on());
    EXPECT_TRUE(start.enabled());
    EXPECT_EQ(validation_errors(start.entry_path()), "");
    EXPECT_EQ(key_of(start.entry_path(), "Exec"), "/usr/bin/zelo_orbyx");
    EXPECT_EQ(key_of(start.entry_path(), "TryExec"), "/usr/bin/zelo_orbyx");
    EXPECT_EQ(key_of(start.entry_path(), "Type"), "Application");
    EXPECT_EQ(key_of(start.entry_path(), "Hidden"), "(none)");
    // Both folders were missing; the XDG rules ask for new ones to be private.
    for (auto const& made : { folder, folder.parent_path() })
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
    // The temporary file went into the entry: nothing else is left in the folder.
    std::vector<fs::path> const files { fs::directory_iterator(folder), fs::directory_iterator() };
    EXPECT_EQ(files, std::vector<fs::path> { start.entry_path() });

    // Switching on again replaces the entry, whatever was in it.
    write(start.entry_path(), "[Desktop Entry]\nType=Application\nName=Edited\nExec=/elsewhere\n");
    ASSERT_TRUE(start.switch_on());
    EXPECT_EQ(key_of(start.entry_path(), "Exec"), "/usr/bin/zelo_orbyx");

    EXPECT_EQ(start.switch_off().value(), true);
    EXPECT_FALSE(fs::exists(start.entry_path()));
    EXPECT_FALSE(start.enabled());
    // Off when already off is no error.
    EXPECT_EQ(start.switch_off().value(), false);
    EXPECT_EQ(StartAtLogin(m_root / "never" / "made", names, "/usr/bin/zelo_orbyx").switch_off().value(), false);
}

// The user may have switched the entry off where it is, with their desktop's tool or by hand.
TEST_F(StartAtLoginTest, an_entry_switched_off_in_place_or_not_an_entry_counts_as_off)
{
    struct {
        char const* text;
        bool enabled;
    } const cases[] = {
        { "[Desktop Entry]\nType=Application\nName=ZeloOrbyx\nExec=zelo_orbyx\n", true },
        { "[Desktop Entry]\nType=Application\nName=ZeloOrbyx\nExec=zelo_orbyx\nHidden=true\n", false },
        { "[Desktop Entry]\nType=Application\nName=ZeloOrbyx\nExec=zelo_orbyx\nHidden=false\n", true },
        { "[Desktop Entry]\nType=Application\nName=ZeloOrbyx\nExec=zelo_orbyx\nX-GNOME-Autostart-enabled=false\n", false },
        { "[Desktop Entry]\nType=Application\nName=ZeloOrbyx\nExec=zelo_orbyx\nX-GNOME-Autostart-enabled=true\n", true },
        // Hidden in another group is no concern of the session's.
        { "[Desktop Entry]\nType=Application\nName=ZeloOrbyx\nExec=zelo_orbyx\n[Desktop Action x]\nHidden=true\n", true },
        { "[Something Else]\nHidden=false\n", false },
        { "not a key file at all\n", false },
        { "", false },
    };
    auto const folder = m_root / "autostart";
    fs::create_directories(folder);
    StartAtLogin const start(folder, names, "/usr/bin/zelo_orbyx");
    for (auto const& c : cases) {
        write(start.entry_path(), c.text);
        EXPECT_EQ(start.enabled(), c.enabled) << c.text;
    }
    // Switching on brings back an entry the user hid.
    write(start.entry_path(), cases[1].text);
    ASSERT_TRUE(start.switch_on());
    EXPECT_TRUE(start.enabled());
    EXPECT_EQ(key_of(start.entry_path(), "Hidden"), "(none)");
}

TEST_F(StartAtLoginTest, a_folder_that_cannot_be_written_is_an_error_that_names_the_entry)
{
    // A file where a folder should be stops even root.
    write(m_root / "config", "a file");
    StartAtLogin const blocked(m_root / "config" / "autostart", names, "/usr/bin/zelo_orbyx");
    auto const on = blocked.switch_on();
    ASSERT_FALSE(on);
    EXPECT_TRUE(on.error().message.starts_with("cannot write " + blocked.entry_path().string() + ": ")) << on.error().message;
    EXPECT_TRUE(on.error().message.ends_with((m_root / "config").string() + " is not a folder")) << on.error().message;
    EXPECT_FALSE(blocked.enabled());
    EXPECT_EQ(blocked.switch_off().value(), false);

    if (::geteuid() == 0)
        return;
    // A folder closed to writing keeps the entry it holds, on or off.
    auto const folder = m_root / "closed";
    StartAtLogin const closed(folder, names, "/usr/bin/zelo_orbyx");
    ASSERT_TRUE(closed.switch_on());
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    auto const again = closed.switch_on();
    auto const off = closed.switch_off();
    fs::permissions(folder, fs::perms::owner_all);
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().message.find("Permission denied"), std::string::npos) << again.error().message;
    ASSERT_FALSE(off);
    EXPECT_TRUE(off.error().message.starts_with("cannot remove " + closed.entry_path().string() + ": ")) << off.error().message;
    EXPECT_TRUE(closed.enabled());
}

// A HOME that pointed nowhere once had the whole path made, down from the root.
TEST_F(StartAtLoginTest, a_home_that_does_not_exist_is_refused_and_nothing_is_made)
{
    auto const home = m_root / "gone" / "home";
    StartAtLogin const start(home / ".config" / "autostart", names, "/usr/bin/zelo_orbyx");
    auto const on = start.switch_on();
    ASSERT_FALSE(on);
    EXPECT_TRUE(on.error().message.ends_with("the folder " + home.string() + " does not exist")) << on.error().message;
    EXPECT_FALSE(fs::exists(m_root / "gone"));
}

// The entry must start the launcher at its exact path as a session reads it: GLib splits the Exec
// line by the desktop entry rules, and skips an entry whose TryExec or Exec program it cannot find.
TEST_F(StartAtLoginTest, the_entry_names_the_launcher_whatever_its_path_holds)
{
    std::string const folders[] = {
        "plain",
        "with space",
        "quote \" dollar $HOME tick ` backslash \\ end",
        "'single' #hash (paren) semi;colon & pipe | star * ?query ~tilde <less>",
        "Jörg's Programme",
    };
    for (auto const& name : folders) {
        auto const launcher = m_root / name / "zelo_orbyx";
        fs::create_directories(launcher.parent_path());
        write(launcher, "#!/bin/sh\n");
        fs::permissions(launcher, fs::perms::owner_all);

        StartAtLogin const start(m_root / "autostart", names, launcher);
        ASSERT_TRUE(start.switch_on()) << name;
        EXPECT_EQ(validation_errors(start.entry_path()), "") << name << "\n" << read(start.entry_path());

        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(start.entry_path().c_str());
        ASSERT_NE(info, nullptr) << "GLib cannot find the program of " << read(start.entry_path());
        gint argc = 0;
        gchar** argv = nullptr;
        bool const split = g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(info)), &argc, &argv, nullptr);
        g_object_unref(info);
        ASSERT_TRUE(split) << read(start.entry_path());
        std::vector<std::string> const words(argv, argv + argc);
        g_strfreev(argv);
        EXPECT_EQ(words, std::vector<std::string> { launcher.string() }) << read(start.entry_path());
    }
}

TEST_F(StartAtLoginTest, paths_no_entry_can_name_are_refused)
{
    struct {
        std::string path;
        std::string_view in_message;
    } const cases[] = {
        { "/opt/\xff\xfe/zelo_orbyx", "is not UTF-8" },
        { "/opt/line\nbreak/zelo_orbyx", "control character" },
        { "/opt/tab\there/zelo_orbyx", "control character" },
        { "/opt/100%/zelo_orbyx", "holds a \"%\"" },
    };
    for (auto const& c : cases) {
        auto const argument = exec_argument(c.path);
        ASSERT_FALSE(argument) << c.path;
        EXPECT_NE(argument.error().message.find(c.in_message), std::string::npos) << argument.error().message;
        StartAtLogin const start(m_root / "autostart", names, c.path);
        EXPECT_FALSE(start.switch_on());
        EXPECT_FALSE(fs::exists(start.entry_path()));
    }
}

TEST_F(StartAtLoginTest, an_installed_hub_is_started_through_its_launcher)
{
    auto const prefix = m_root / "prefix";
    auto const executable = prefix / "lib/zelo_orbyx/ZeloOrbyx.app/Contents/MacOS/zelo_orbyx";
    fs::create_directories(executable.parent_path());
    write(executable, "hub");
    // Not installed: no launcher beside the bundle.
    EXPECT_EQ(launcher_for(executable, "zelo_orbyx"), executable);

    fs::create_directories(prefix / "bin");
    fs::create_symlink("../lib/zelo_orbyx/ZeloOrbyx.app/Contents/MacOS/zelo_orbyx", prefix / "bin" / "zelo_orbyx");
    EXPECT_EQ(launcher_for(executable, "zelo_orbyx"), prefix / "bin" / "zelo_orbyx");

    // A launcher of that name that leads to another hub is not this one's.
    auto const other = m_root / "other" / "lib/zelo_orbyx/ZeloOrbyx.app/Contents/MacOS/zelo_orbyx";
    fs::create_directories(other.parent_path());
    write(other, "another hub");
    fs::create_directories(m_root / "other" / "bin");
    fs::create_symlink(executable, m_root / "other" / "bin" / "zelo_orbyx");
    EXPECT_EQ(launcher_for(other, "zelo_orbyx"), other);

    // A build folder's hub is started as it is.
    auto const built = m_root / "build/ZeloOrbyx.app/Contents/MacOS/zelo_orbyx";
    fs::create_directories(built.parent_path());
    write(built, "built hub");
    EXPECT_EQ(launcher_for(built, "zelo_orbyx"), built);
}

TEST(StartAtLogin, the_folder_follows_xdg_config_home_when_it_is_absolute)
{
    struct {
        char const* config_home;
        char const* home;
        char const* folder;
    } const cases[] = {
        { "/config", "/home/u", "/config/autostart" },
        { nullptr, "/home/u", "/home/u/.config/autostart" },
        { "", "/home/u", "/home/u/.config/autostart" },
        // A relative value would depend on the working folder: it counts as unset.
        { "relative/config", "/home/u", "/home/u/.config/autostart" },
        { "/config", nullptr, "/config/autostart" },
        { nullptr, nullptr, nullptr },
        { nullptr, "relative-home", nullptr },
    };
    for (auto const& c : cases) {
        zelo_ar_space::testing::ScopedEnvironment environment;
        for (auto [name, value] : { std::pair { "XDG_CONFIG_HOME", c.config_home }, std::pair { "HOME", c.home } }) {
            if (value)
                environment.set(name, value);
            else
                environment.unset(name);
        }
        auto const folder = user_autostart_folder();
        if (c.folder) {
            ASSERT_TRUE(folder) << folder.error().message;
            EXPECT_EQ(*folder, fs::path(c.folder));
        } else {
            ASSERT_FALSE(folder) << *folder;
            EXPECT_NE(folder.error().message.find("no home folder"), std::string::npos) << folder.error().message;
        }
    }
}

// The session's list of programs started at login shows the hub as the menu does.
TEST_F(StartAtLoginTest, the_entry_describes_the_hub_as_the_menu_entry_does)
{
    StartAtLogin const start(m_root, names, "/usr/bin/zelo_orbyx");
    ASSERT_TRUE(start.switch_on());
    for (auto const* key : { "Type", "Name", "GenericName", "Comment", "Icon", "Terminal", "StartupWMClass", "StartupNotify" })
        EXPECT_EQ(key_of(start.entry_path(), key), key_of(ZO_MENU_ENTRY, key)) << key;
}
