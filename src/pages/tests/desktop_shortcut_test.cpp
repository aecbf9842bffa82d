// The information page's offer of a GNOME keyboard shortcut for Control+E: the whole hub on the
// simulated machine, with GNOME's real keyboard shortcut settings in GSettings' memory back end
// (main selects it, and the installed schemas, before anything touches GSettings).

#include "tests/hub_fixture.hpp"

#include <platform/gnome/gnome_shortcut.hpp>
#include <platform/gnome/tests/gnome_settings.hpp>

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace zelo_orbyx;
using namespace zelo_orbyx::pages::testing;
using zelo_orbyx::platform::gnome::GnomeShortcut;
using zelo_orbyx::platform::gnome::hub_keybinding_path;
using namespace zelo_orbyx::platform::gnome::testing;

namespace {

constexpr std::string_view add_button = "Add Control+E to GNOME's shortcuts";
constexpr std::string_view remove_button = "Remove the GNOME shortcut";
constexpr std::string_view added_line = "GNOME's keyboard shortcuts hold the hub's <Control>e, which sends the pointer into the AR space.";

void first_run(zo::storage::SettingsStore const& store) { ASSERT_TRUE(store.save("has_opened_first_time", true)); }

class DesktopShortcutPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_keybindings();
        auto made = GnomeShortcut::create();
        ASSERT_TRUE(made) << made.error().message;
        shortcut = *made;
    }

    std::unique_ptr<HubFixture> open_page()
    {
        auto hub = std::make_unique<HubFixture>(HubOptions { .settings = first_run, .desktop_shortcut = shortcut });
        hub->ui().run_until_idle();
        return hub;
    }

    std::shared_ptr<GnomeShortcut> shortcut;
};

}

TEST_F(DesktopShortcutPage, the_shortcut_is_added_only_after_the_user_agrees_in_the_dialog)
{
    auto hub = open_page();
    ASSERT_TRUE(hub->ui().has_text(add_button));

    ASSERT_TRUE(hub->click(add_button));
    ASSERT_EQ(hub->machine().dialogs_shown().size(), 1u);
    EXPECT_EQ(hub->machine().dialogs_shown()[0].buttons, (std::vector<std::string> { "Cancel", "Add" }));
    EXPECT_TRUE(listed().empty()) << "nothing is written while the question is open";
    ASSERT_TRUE(hub->machine().answer_dialog(std::string("Cancel")));
    hub->ui().run_until_idle();
    EXPECT_TRUE(listed().empty());
    EXPECT_FALSE(entry_set(hub_keybinding_path, "binding"));
    EXPECT_TRUE(hub->ui().has_text(add_button));

    ASSERT_TRUE(hub->click(add_button));
    ASSERT_TRUE(hub->machine().answer_dialog(std::string("Add")));
    hub->ui().run_until_idle();
    EXPECT_EQ(listed(), (std::vector<std::string> { hub_keybinding_path }));
    EXPECT_EQ(entry_value(hub_keybinding_path, "name"), "ZeloOrbyx: send the pointer into the AR space");
    // The fixture's hub starts at login as /usr/bin/zelo_orbyx: the shortcut runs the same launcher.
    EXPECT_EQ(entry_value(hub_keybinding_path, "command"), "/usr/bin/zelo_orbyx --enter-ar");
    EXPECT_EQ(entry_value(hub_keybinding_path, "binding"), "<Control>e");
    EXPECT_TRUE(hub->ui().has_text(added_line));
    EXPECT_TRUE(hub->ui().has_text(remove_button));
    EXPECT_FALSE(hub->ui().has_text(add_button)) << "no second offer of what is there";
}

TEST_F(DesktopShortcutPage, a_shortcut_already_there_is_listed_and_its_button_removes_it)
{
    ASSERT_TRUE(shortcut->add({ .name = "ZeloOrbyx", .command = { "/usr/bin/zelo_orbyx", "--enter-ar" } }));
    auto hub = open_page();
    EXPECT_TRUE(hub->ui().has_text(added_line));

    ASSERT_TRUE(hub->click(remove_button));
    EXPECT_TRUE(listed().empty());
    for (char const* key : { "name", "command", "binding" })
        EXPECT_FALSE(entry_set(hub_keybinding_path, key)) << key;
    EXPECT_TRUE(hub->ui().has_text(add_button));
    EXPECT_TRUE(hub->machine().dialogs_shown().empty()) << "taking the hub's own entry away needs no question";
}

TEST_F(DesktopShortcutPage, the_users_own_control_e_is_named_and_nothing_is_offered)
{
    user_entry(user_path, "My editor", "<Primary>e", "gedit");
    set_list({ user_path });

    auto hub = open_page();
    EXPECT_TRUE(
        hub->ui().has_text("Control+E already runs your GNOME keyboard shortcut \"My editor\", so the hub adds none and leaves yours as it is."));
    EXPECT_FALSE(hub->ui().has_text(add_button));
    EXPECT_FALSE(hub->ui().has_text(remove_button));
    EXPECT_EQ(listed(), (std::vector<std::string> { user_path }));
    EXPECT_EQ(entry_value(user_path, "binding"), "<Primary>e");
}

// A write dconf refused after taking it was logged as added, and the page showed "Add" again with
// no word of why.
TEST_F(DesktopShortcutPage, a_refused_write_is_a_toast_with_the_reason_and_the_offer_stays)
{
    GSettingsBackend* store = refusing_settings();
    auto made = GnomeShortcut::create(store);
    g_object_unref(store);
    ASSERT_TRUE(made) << made.error().message;
    shortcut = *made;
    auto hub = open_page();
    ASSERT_TRUE(hub->click(add_button));
    ASSERT_TRUE(hub->machine().answer_dialog(std::string("Add")));
    hub->ui().run_until_idle();
    EXPECT_TRUE(hub->ui().has_text(
        "Cannot add the keyboard shortcut: linux: GNOME's settings did not keep the keyboard shortcut: the settings store refused the change"));
    EXPECT_TRUE(hub->ui().has_text(add_button));
    EXPECT_FALSE(hub->ui().has_text(remove_button));
}

// The user cleared the entry's keys in GNOME's Settings: the page said "hold the hub's , which ...".
TEST_F(DesktopShortcutPage, an_entry_the_user_disabled_is_described_as_disabled_and_can_be_removed)
{
    ASSERT_TRUE(shortcut->add({ .name = "ZeloOrbyx", .command = { "/usr/bin/zelo_orbyx", "--enter-ar" } }));
    ASSERT_TRUE(g_settings_set_string(entry_settings(hub_keybinding_path).get(), "binding", ""));
    auto hub = open_page();
    EXPECT_TRUE(hub->ui().has_text("GNOME's keyboard shortcuts hold the hub's entry, but it is disabled: it has no keys, so it sends nothing "
                                   "into the AR space. Give it keys in GNOME's Settings, or remove it here."));
    EXPECT_EQ(hub->ui().html().find("hub's ,"), std::string::npos);
    ASSERT_TRUE(hub->click(remove_button));
    EXPECT_TRUE(listed().empty());
    EXPECT_TRUE(hub->ui().has_text(add_button));
}

TEST_F(DesktopShortcutPage, a_desktop_without_its_own_shortcuts_shows_no_offer)
{
    HubFixture hub({ .settings = first_run });
    hub.ui().run_until_idle();
    ASSERT_TRUE(hub.ui().has_text("Continue"));
    EXPECT_EQ(hub.ui().html().find("GNOME"), std::string::npos);
}

int main(int argc, char** argv)
{
    zelo_orbyx::platform::gnome::testing::use_memory_settings(ZO_GSETTINGS_SCHEMA_DIR);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
