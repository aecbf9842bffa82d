// GNOME's keyboard shortcuts as the hub's DesktopShortcut, against GNOME's installed schemas and
// GSettings' memory back end, so that no user's settings are read or written. main sets both up
// before anything touches GSettings.

#include <platform/gnome/gnome_shortcut.hpp>
#include <platform/gnome/tests/gnome_settings.hpp>

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace zelo_orbyx::platform;
using namespace zelo_orbyx::platform::gnome;
using namespace zelo_orbyx::platform::gnome::testing;

namespace {

DesktopShortcutRequest const request { .name = "Enter the AR space", .command = { "/usr/bin/zelo_orbyx", "--enter-ar" } };

class GnomeShortcutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_keybindings();
        auto made = GnomeShortcut::create();
        ASSERT_TRUE(made) << made.error().message;
        shortcut = *made;
    }

    std::shared_ptr<GnomeShortcut> shortcut;
};

}

TEST(GnomeAccelerator, the_same_combination_matches_across_spellings_and_others_do_not)
{
    struct {
        std::string_view a;
        std::string_view b;
        bool same;
    } const cases[] = {
        { "<Control>e", "<Control>e", true },
        { "<Control>e", "<Primary>e", true },
        { "<Control>e", "<Ctrl>E", true },
        { "<Control>e", "<control>e", true },
        { "<Control><Shift>e", "<Shift><Primary>E", true },
        { "<Control><Alt>e", "<Mod1><Control>e", true },
        { "<Control>e", "<Control><Shift>e", false },
        { "<Control>e", "<Super>e", false },
        { "<Control>e", "<Control>f", false },
        { "<Control>e", "e", false },
        // An entry the user cleared holds no combination at all.
        { "", "", false },
        { "<Control>", "<Control>", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(same_accelerator(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(gnome_accelerator(control_e), "<Control>e");
    EXPECT_EQ(gnome_accelerator(HotKey { static_cast<uint8_t>(Modifier::Control) | static_cast<uint8_t>(Modifier::Alt), '7' }), "<Control><Alt>7");
}

TEST(GnomeAccelerator, gnome_is_found_anywhere_in_the_desktop_list_and_only_as_a_whole_name)
{
    struct {
        std::string_view desktop;
        bool gnome;
    } const cases[] = {
        { "GNOME", true },
        { "ubuntu:GNOME", true },
        { "GNOME-Classic:GNOME", true },
        { "GNOME-Flashback", false },
        { "KDE", false },
        { "", false },
        { "XFCE:", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(names_gnome(c.desktop), c.gnome) << c.desktop;
}

// The daemon splits the command line again before it runs it: every word must come back as it was.
TEST(GnomeAccelerator, the_command_line_splits_back_into_its_words)
{
    std::vector<std::vector<std::string>> const cases = {
        { "/usr/bin/zelo_orbyx", "--enter-ar" },
        { "/home/a b/ZeloOrbyx.app/Contents/MacOS/zelo_orbyx", "--enter-ar" },
        { "/opt/it's/zelo_orbyx", "--enter-ar" },
        { "/tmp/$(reboot)/zelo_orbyx", "--enter-ar" },
    };
    for (auto const& words : cases) {
        auto const line = shell_command(words);
        gint count = 0;
        gchar** argv = nullptr;
        ASSERT_TRUE(g_shell_parse_argv(line.c_str(), &count, &argv, nullptr)) << line;
        std::vector<std::string> split(argv, argv + count);
        g_strfreev(argv);
        EXPECT_EQ(split, words) << line;
    }
    EXPECT_EQ(shell_command(request.command), "/usr/bin/zelo_orbyx --enter-ar") << "a plain path stays readable in GNOME's Settings";
}

TEST_F(GnomeShortcutTest, adding_writes_a_whole_entry_after_the_users_own_and_a_second_add_changes_nothing)
{
    user_entry(user_path, "Terminal", "<Super>t");
    set_list({ user_path });
    EXPECT_EQ(shortcut->status(request).value(), DesktopShortcutStatus {});

    auto const added = shortcut->add(request);
    ASSERT_TRUE(added) << added.error().message;
    EXPECT_EQ(*added, (DesktopShortcutStatus { DesktopShortcutState::Added, "<Control>e" }));
    EXPECT_EQ(listed(), (std::vector<std::string> { user_path, hub_keybinding_path }));
    EXPECT_EQ(entry_value(hub_keybinding_path, "name"), "Enter the AR space");
    EXPECT_EQ(entry_value(hub_keybinding_path, "command"), "/usr/bin/zelo_orbyx --enter-ar");
    EXPECT_EQ(entry_value(hub_keybinding_path, "binding"), "<Control>e");

    auto const again = shortcut->add(request);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->state, DesktopShortcutState::Added);
    EXPECT_EQ(listed(), (std::vector<std::string> { user_path, hub_keybinding_path }));
}

TEST_F(GnomeShortcutTest, removing_takes_only_the_hubs_entry_away_and_resets_its_keys)
{
    user_entry(user_path, "Terminal", "<Super>t");
    set_list({ user_path });
    ASSERT_TRUE(shortcut->add(request));

    ASSERT_TRUE(shortcut->remove());
    EXPECT_EQ(listed(), (std::vector<std::string> { user_path }));
    for (char const* key : { "name", "command", "binding" }) {
        EXPECT_FALSE(entry_set(hub_keybinding_path, key)) << key;
        EXPECT_TRUE(entry_set(user_path, key)) << key;
    }
    EXPECT_EQ(shortcut->status(request).value().state, DesktopShortcutState::Absent);
    // Nothing there to remove is no failure.
    EXPECT_TRUE(shortcut->remove());
}

TEST_F(GnomeShortcutTest, the_users_own_control_e_is_reported_and_left_alone)
{
    // Spelled as GNOME's Settings may write it, not as the hub would.
    user_entry(user_path, "My editor", "<Primary>E");
    set_list({ user_path });
    DesktopShortcutStatus const taken { DesktopShortcutState::TakenByUser, "My editor" };
    EXPECT_EQ(shortcut->status(request).value(), taken);

    auto const added = shortcut->add(request);
    ASSERT_TRUE(added) << added.error().message;
    EXPECT_EQ(*added, taken);
    EXPECT_EQ(listed(), (std::vector<std::string> { user_path }));
    EXPECT_FALSE(entry_set(hub_keybinding_path, "binding"));
    EXPECT_EQ(entry_value(user_path, "binding"), "<Primary>E");
}

// GSettings aborts the process on a path it cannot take; the list holds whatever other programs put there.
TEST_F(GnomeShortcutTest, paths_gsettings_cannot_open_are_passed_over)
{
    user_entry(user_path, "Terminal", "<Control>e");
    set_list({ "", "no-slashes", "/double//slash/", user_path });
    EXPECT_EQ(shortcut->status(request).value(), (DesktopShortcutStatus { DesktopShortcutState::TakenByUser, "Terminal" }));
}

// dconf takes a write at once and may refuse it afterwards: the refused entry was logged as added.
TEST_F(GnomeShortcutTest, a_write_the_settings_store_did_not_keep_is_an_error_and_no_entry)
{
    GSettingsBackend* store = refusing_settings();
    auto made = GnomeShortcut::create(store);
    g_object_unref(store);
    ASSERT_TRUE(made) << made.error().message;
    auto const added = (*made)->add(request);
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error().message, "linux: GNOME's settings did not keep the keyboard shortcut: the settings store refused the change");
    auto const now = (*made)->status(request);
    ASSERT_TRUE(now.ok());
    EXPECT_EQ(now->state, DesktopShortcutState::Absent);
}

int main(int argc, char** argv)
{
    use_memory_settings(ZO_GSETTINGS_SCHEMA_DIR);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
