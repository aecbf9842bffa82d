// The root and the start-up gate: what the first render makes, where the gate sends the user, and
// the information page's permission section with its buttons.

#include "tests/hub_fixture.hpp"

#include <common_zox/rendering_window.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace zelo_orbyx;
using namespace zelo_orbyx::pages::testing;
using zelo_orbyx::platform::sim::Permission;
using zelo_orbyx::platform::sim::PermissionAnswer;
using zo::log::Level;

namespace {

// Recognises the button by its icon's name in the markup, so it answers for the current page only.
bool shows_back_button(HubFixture& hub) { return hub.ui().html().find("data-lucide=\"step-back\"") != std::string::npos; }

// Despite its name, a stored true sends the user to the information page and false sends them
// home. It has the signature of the fixture's settings hook and returns void because ASSERT_TRUE
// needs that.
void first_run(zo::storage::SettingsStore const& store) { ASSERT_TRUE(store.save("has_opened_first_time", true)); }

// Also false when the page has no switch at all, so a test that expects "off" must prove
// separately that the switch is there. The attribute is compared as a boolean value, not as the
// text "true".
bool start_at_login_shown_on(HubFixture& hub)
{
    auto const toggle = hub.ui().find_by_role("switch");
    auto const* checked = toggle ? toggle->attribute("aria-checked") : nullptr;
    return checked && *checked == zo::ui::AttributeValue(true);
}

// A file that cannot be opened reads as an empty string. Binary mode keeps the line ends as they
// were written.
std::string read(fs::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
}

}

TEST(StartUp, first_render_links_the_style_sheets_binds_both_settings_and_installs_the_tray)
{
    // The page is not run until idle here, so what the next checks see is the first render, before
    // the gate has sent the user anywhere.
    HubFixture hub;
    EXPECT_EQ(hub.ui().head_html(),
        "<link rel=\"icon\" href=\"/assets/favicon.ico\"><link rel=\"stylesheet\" href=\"/assets/styling/main.css\">"
        "<link rel=\"stylesheet\" href=\"/assets/tailwind.css\">");
    // The splash: the frame holding only a spinner.
    EXPECT_TRUE(hub.ui().find_by_class("spinner"));
    EXPECT_FALSE(hub.ui().find_by_tag("button"));
    // The stored values are read back only after the pending saves have finished.
    ASSERT_TRUE(hub.settle_saves());
    // The outer optional says whether the key is stored, the inner one whether a window is chosen.
    // std::in_place builds a present outer value holding an empty inner one: the key was written,
    // with no monitor selected. An empty outer optional would mean that nothing had been saved.
    EXPECT_EQ(hub.store().load<std::optional<common_zox::RenderingWindow>>("selected_monitor"), std::optional<std::optional<common_zox::RenderingWindow>>(std::in_place));
    // A missing key would load as an empty optional and fail this comparison, so the default must
    // really have been written.
    EXPECT_EQ(hub.store().load<bool>("has_opened_first_time"), false);
    EXPECT_TRUE(hub.machine().tray_icon());
}

TEST(StartUp, nothing_listens_before_the_home_page_is_shown)
{
    // One refused permission is enough for the gate to stop at the information page, so the home
    // page is not shown in this test.
    HubFixture hub({ .world = [](SimMachine& machine) { machine.set_permission(Permission::Accessibility, PermissionAnswer::Refused); } });
    hub.ui().run_until_idle();
    ASSERT_TRUE(hub.ui().has_text("Grant Accessibility Permission"));
    // USB watching, the socket, the event tap and the hot keys have to wait for the home page. If
    // one of them moves into the root or the gate, one of these four checks fails.
    EXPECT_EQ(hub.machine().usb_watch_count(), 0u);
    EXPECT_FALSE(fs::exists(hub.socket_path()));
    EXPECT_TRUE(hub.machine().event_tap()->taps().empty());
    EXPECT_TRUE(hub.machine().registered_hot_keys().empty());
}

TEST(StartUp, the_gate_sends_the_user_home_only_with_both_permissions_and_the_first_run_flag_clear)
{
    // Each row gives the two answers, the stored flag, a text that only the expected page shows,
    // and the complete list of logged errors. In the "neither" row only the recording error is
    // listed, because the screen recording permission is checked first and its refusal ends the
    // check.
    struct {
        const char* name;
        PermissionAnswer screen_recording;
        PermissionAnswer accessibility;
        bool first_run_flag;
        const char* shown;
        std::vector<std::string> errors;
    } const cases[] = {
        { "all clear", PermissionAnswer::Granted, PermissionAnswer::Granted, false, "Waiting for smart glasses to connect...", {} },
        { "first run flag", PermissionAnswer::Granted, PermissionAnswer::Granted, true, "Continue", {} },
        { "no recording", PermissionAnswer::Refused, PermissionAnswer::Granted, false, "Grant ScreenRecording Permission", { "Recording permission not granted" } },
        { "no accessibility", PermissionAnswer::Granted, PermissionAnswer::Refused, false, "Grant Accessibility Permission", { "Accessibility permission not granted" } },
        { "neither", PermissionAnswer::Refused, PermissionAnswer::Refused, false, "Grant ScreenRecording Permission", { "Recording permission not granted" } },
    };
    for (auto const& c : cases) {
        // Every row gets a hub of its own, so its log and prompt counts start from nothing. The
        // world and the settings are put in place through the fixture's hooks, before the page
        // runs.
        HubFixture hub({
            .world = [&](SimMachine& machine) {
                machine.set_permission(Permission::ScreenRecording, c.screen_recording);
                machine.set_permission(Permission::Accessibility, c.accessibility);
            },
            .settings = [&](zo::storage::SettingsStore const& store) { ASSERT_TRUE(store.save("has_opened_first_time", c.first_run_flag)); },
        });
        hub.ui().run_until_idle();
        EXPECT_TRUE(hub.ui().has_text(c.shown)) << c.name;
        // The gate replaces the splash: there is nothing to go back to.
        EXPECT_FALSE(shows_back_button(hub)) << c.name;
        // The whole list is compared, so an additional error fails the row just as a missing one
        // does.
        EXPECT_EQ(hub.log().messages(Level::Error), c.errors) << c.name;
        // Looking is not asking: no prompt at start.
        EXPECT_EQ(hub.machine().prompts_shown(Permission::ScreenRecording), 0u) << c.name;
        EXPECT_EQ(hub.machine().prompts_shown(Permission::Accessibility), 0u) << c.name;
    }
}

TEST(UserInfo, a_refused_grant_pops_one_toast_per_press_and_keeps_the_button)
{
    HubFixture hub({ .world = [](SimMachine& machine) { machine.set_permission(Permission::ScreenRecording, PermissionAnswer::Refused); } });
    hub.ui().run_until_idle();
    // The clock is not advanced between the presses, so the first toast is still up at the second:
    // one alert after the first press, two after the second. Each pass also clicks by the button's
    // own text, which proves that the refusal left it in place.
    for (int press = 1; press <= 2; ++press) {
        ASSERT_TRUE(hub.click("Grant ScreenRecording Permission"));
        EXPECT_EQ(hub.ui().find_all_by_role("alert").size(), static_cast<size_t>(press));
        EXPECT_TRUE(hub.ui().has_text("Failed to verify permission"));
        EXPECT_TRUE(hub.ui().has_text("screen recording permission is required to capture display and present in virtual world"));
    }
    // Both presses asked the system again; the first refusal was not remembered in place of a
    // second prompt.
    EXPECT_EQ(hub.machine().prompts_shown(Permission::ScreenRecording), 2u);
    // Error toasts go after two seconds.
    hub.ui().advance(std::chrono::seconds(2));
    // Both toasts are gone, including the one from the later press, since no time passed between
    // them.
    EXPECT_FALSE(hub.ui().find_by_role("alert"));
}

TEST(UserInfo, granting_both_permissions_moves_through_the_three_states)
{
    // With this answer the permission is missing until the prompt has been shown, so the page
    // starts at the first grant button and each click moves it one state on.
    HubFixture hub({ .world = [](SimMachine& machine) {
        machine.set_permission(Permission::ScreenRecording, PermissionAnswer::GrantedAfterPrompt);
        machine.set_permission(Permission::Accessibility, PermissionAnswer::GrantedAfterPrompt);
    } });
    hub.ui().run_until_idle();
    ASSERT_TRUE(hub.click("Grant ScreenRecording Permission"));
    // The page moves on from the click alone, without a restart or a second look by the user.
    EXPECT_TRUE(hub.ui().has_text("Grant Accessibility Permission"));
    EXPECT_TRUE(hub.ui().has_text("Accessibility permission required to move your mouse from virtual world to the desktop"));
    ASSERT_TRUE(hub.click("Grant Accessibility Permission"));
    EXPECT_TRUE(hub.ui().has_text("Setup Instructions:"));
    EXPECT_TRUE(hub.ui().has_text("Control Instructions:"));
    EXPECT_TRUE(hub.ui().has_text("Continue"));
    // A successful grant raises no toast.
    EXPECT_FALSE(hub.ui().find_by_role("alert"));
}

// Where the system grants the accessibility permission through a step of the user's own (a command
// in a terminal) its words replace the grant line, and the button only looks again. The faults this
// catches: the words kept from when the page was made after the system's answer changed, and the
// macOS wording left beside instructions that contradict it.
TEST(UserInfo, a_permission_granted_outside_a_prompt_shows_the_systems_words_and_the_button_looks_again)
{
    std::string const command_words = "Run \"sudo usermod -aG input alice\" in a terminal; it takes effect at the next login.";
    std::string const no_device_words = "No mouse, touchpad or pointing stick is plugged in yet.";
    std::string const capture_words = "Capturing a screen goes through the desktop's own consent dialog.";
    // Screen recording keeps the fixture's answer and gets only a note. That shows that a note
    // appears for a granted permission as well as for a refused one.
    HubFixture hub({ .world = [&](SimMachine& machine) {
        machine.set_permission(Permission::Accessibility, PermissionAnswer::Refused);
        machine.set_permission_note(Permission::Accessibility, command_words);
        machine.set_permission_note(Permission::ScreenRecording, capture_words);
    } });
    hub.ui().run_until_idle();
    EXPECT_TRUE(hub.ui().has_text(command_words));
    EXPECT_TRUE(hub.ui().has_text(capture_words));
    // The system's words take the place of both the grant button's label and the explanation that
    // belongs to it.
    EXPECT_FALSE(hub.ui().has_text("Grant Accessibility Permission"));
    EXPECT_FALSE(hub.ui().has_text("Accessibility permission required to move your mouse from virtual world to the desktop"));

    // The answer is still a refusal, so looking again reports the failure and leaves the
    // instructions where they were.
    ASSERT_TRUE(hub.click("Check Again"));
    EXPECT_TRUE(hub.ui().has_text("Failed to verify permission"));
    EXPECT_TRUE(hub.ui().has_text(command_words));

    // The user ran the command and logged in again, with no mouse plugged in yet.
    hub.machine().set_permission(Permission::Accessibility, PermissionAnswer::Granted);
    // The answer and the note change together while the page stays open, so the next click must
    // read both afresh. Text kept from the first render would still show the command.
    hub.machine().set_permission_note(Permission::Accessibility, no_device_words);
    ASSERT_TRUE(hub.click("Check Again"));
    EXPECT_TRUE(hub.ui().has_text("Continue"));
    // The note outlives the grant: the page has reached its last state and still shows what the
    // system has to say.
    EXPECT_TRUE(hub.ui().has_text(no_device_words));
    EXPECT_FALSE(hub.ui().has_text(command_words));
    // The note for the other permission did not change and must survive the update.
    EXPECT_TRUE(hub.ui().has_text(capture_words));
}

// Head tracking reads the glasses' motion sensor, which needs a udev rule of the package's: the
// information page says so when the sensor cannot be read, and says nothing when it can.
TEST(UserInfo, a_glasses_sensor_that_cannot_be_read_is_named_with_what_to_install)
{
    std::string const sensor_words = "The glasses' motion sensor (/dev/hidraw3) cannot be read, so the AR space shows the wall without head tracking.";
    auto const first_run = [](zo::storage::SettingsStore const& store) { ASSERT_TRUE(store.save("has_opened_first_time", true)); };
    HubFixture hub({ .world = [&](SimMachine& machine) { machine.set_glasses_sensor_note(sensor_words); }, .settings = first_run });
    hub.ui().run_until_idle();
    EXPECT_TRUE(hub.ui().has_text("Continue"));
    EXPECT_TRUE(hub.ui().has_text(sensor_words));

    HubFixture readable({ .settings = first_run });
    readable.ui().run_until_idle();
    EXPECT_TRUE(readable.ui().has_text("Continue"));
    EXPECT_FALSE(readable.ui().has_text("motion sensor"));
}

namespace {

// A panel that shows no icon, for the reason given, as a Wayland session without a watcher has it.
class TrayWithoutIcon final : public platform::Tray {
public:
    // An empty reason stands for a tray whose icon does show.
    explicit TrayWithoutIcon(std::string why)
        : m_why(std::move(why))
    {
    }
    // The only place where this tray tells that its icon is missing; creating the icon succeeds
    // either way.
    std::optional<zo::Error> unavailable() const override
    {
        return m_why.empty() ? std::nullopt : std::optional(zo::make_unavailable(m_why));
    }
    // The handler is dropped, so no tray event reaches the hub from this tray.
    void set_event_handler(std::function<void(platform::TrayEvent)>) override { }

protected:
    // Reports success even when there is a reason, so the page's note has to come from
    // unavailable() and not from a failed creation.
    zo::Result<void> do_create_icon(platform::TrayIcon) override { return {}; }

private:
    std::string m_why;
};

// Counts matches that do not overlap, by continuing behind each one: "ab" in "abab" is found at 0,
// then at 2, and the search from 4 finds nothing, which gives 2. The words must not be empty, or
// the search would stay at the same position forever.
size_t occurrences(std::string const& html, std::string const& words)
{
    size_t found = 0;
    for (auto at = html.find(words); at != std::string::npos; at = html.find(words, at + words.size()))
        ++found;
    return found;
}

}

TEST(UserInfo, the_missing_tray_icon_is_explained_once_and_only_on_gnome)
{
    std::string const extension_words = "GNOME shows the hub's tray icon only with an AppIndicator extension installed";
    // The first two rows differ only in the reason, the others only in the platform name. Together
    // they show that the note needs both: the right desktop and a missing icon.
    struct {
        char const* back_end;
        std::string why;
        size_t notes;
    } const cases[] = {
        { "gnome", extension_words, 1 },
        { "gnome", "", 0 },
        { "wayland", extension_words, 0 },
        { "kde", extension_words, 0 },
    };
    for (auto const& each : cases) {
        SCOPED_TRACE(std::string(each.back_end) + (each.why.empty() ? " with an icon" : " without an icon"));
        HubFixture hub({ .settings = first_run, .platform_name = each.back_end, .tray = std::make_shared<TrayWithoutIcon>(each.why) });
        hub.ui().run_until_idle();
        // Without this check the rows that expect no note could pass on a page that would never
        // show one.
        ASSERT_TRUE(hub.ui().has_text("Continue")) << "the page is not the one with both permissions granted";
        EXPECT_EQ(hub.ui().has_text(extension_words), each.notes > 0);
        // Counted in the markup, where the apostrophe is escaped.
        EXPECT_EQ(occurrences(hub.ui().html(), "only with an AppIndicator extension installed"), each.notes);
    }
}

TEST(UserInfo, continue_clears_the_first_run_flag_and_the_next_start_goes_straight_home)
{
    // Hides the function of the same name above within this test and does the same thing.
    auto const first_run = [](zo::storage::SettingsStore const& store) { ASSERT_TRUE(store.save("has_opened_first_time", true)); };
    fs::path settings;
    {
        // The inner block destroys this hub before the second one is made, so two hubs do not run
        // side by side.
        HubFixture hub({ .settings = first_run });
        hub.ui().run_until_idle();
        // The setup section starts closed for a user who has been through it.
        ASSERT_TRUE(hub.ui().find_by_class("opacity-0"));
        ASSERT_TRUE(hub.click("Continue"));
        EXPECT_TRUE(hub.ui().has_text("Waiting for smart glasses to connect..."));
        // The home page replaced the information page instead of being pushed on top of it, so
        // there is no way back to the setup.
        EXPECT_FALSE(shows_back_button(hub));
        ASSERT_TRUE(hub.settle_saves());
        // This is what links the two halves: the click must have stored false, and the second hub
        // is then started with false.
        EXPECT_EQ(hub.store().load<bool>("has_opened_first_time"), false);
    }
    // This hub's store is seeded by its own hook with the value the first one was seen to save;
    // the first store is not reopened.
    HubFixture again({ .settings = [](zo::storage::SettingsStore const& store) { ASSERT_TRUE(store.save("has_opened_first_time", false)); } });
    again.ui().run_until_idle();
    EXPECT_TRUE(again.ui().has_text("Waiting for smart glasses to connect..."));
}

// It once said "No Update Available" although no request was made.
TEST(UserInfo, check_update_without_a_configured_service_says_updates_cannot_be_checked)
{
    HubFixture hub({ .settings = [](zo::storage::SettingsStore const& store) { ASSERT_TRUE(store.save("has_opened_first_time", true)); } });
    hub.ui().run_until_idle();
    ASSERT_TRUE(hub.click("Check Update"));
    // The result is waited for, since it need not be there as soon as the click returns.
    ASSERT_TRUE(hub.wait_for_text("Updates cannot be checked: no update service key is configured (set \"update_service_key\" in "
                                  "update.json in the settings folder, or ZELO_ORBYX_UPDATE_KEY)"));
    EXPECT_TRUE(hub.ui().find_by_role("alert"));
    EXPECT_FALSE(hub.ui().has_text("No Update Available"));
    EXPECT_TRUE(hub.ui().has_text("Check Update"));
    // The check has ended: the button's label is back and no spinner is left running.
    EXPECT_FALSE(hub.ui().find_by_class("spinner"));
    // The log carries the same explanation, so the reason can still be found once the toast has
    // gone.
    EXPECT_TRUE(hub.log().contains(zo::log::Level::Warn,
        "No update check is made: no update service key is configured (set \"update_service_key\" in update.json in the settings folder, or "
        "ZELO_ORBYX_UPDATE_KEY)"));
}

TEST(UserInfo, contact_us_opens_the_configured_page_and_ignores_a_failure)
{
    HubFixture hub({ .contact_url = "https://zelo.example/",
        .settings = [](zo::storage::SettingsStore const& store) { ASSERT_TRUE(store.save("has_opened_first_time", true)); } });
    hub.ui().run_until_idle();
    ASSERT_TRUE(hub.click("Contact Us"));
    // The list holds the address exactly once, so one click opens one page.
    EXPECT_EQ(hub.machine().opened_urls(), std::vector<std::string> { "https://zelo.example/" });
    // From here on the simulated machine refuses to open an address. The second click must leave
    // the page as it was, with no alert.
    hub.machine().set_open_url_failure("no browser");
    ASSERT_TRUE(hub.click("Contact Us"));
    EXPECT_FALSE(hub.ui().find_by_role("alert"));
    EXPECT_TRUE(hub.ui().has_text("Contact Us"));
}

TEST(UserInfo, contact_us_without_a_configured_page_says_so_at_start_and_on_the_click)
{
    HubFixture hub({ .settings = [](zo::storage::SettingsStore const& store) { ASSERT_TRUE(store.save("has_opened_first_time", true)); } });
    hub.ui().run_until_idle();
    // Checked before the click, so the warning has to come from the start and not from the button.
    EXPECT_TRUE(hub.log().contains(zo::log::Level::Warn,
        "\"Contact Us\" has nothing to open: no contact page address is configured (set \"contact_url\" in update.json in the settings "
        "folder, or ZELO_ORBYX_CONTACT_URL)"));
    ASSERT_TRUE(hub.click("Contact Us"));
    EXPECT_TRUE(hub.ui().has_text("No contact address is set"));
    EXPECT_TRUE(hub.ui().find_by_role("alert"));
    // Without an address the click must not pass anything to the system, not even an empty one.
    EXPECT_TRUE(hub.machine().opened_urls().empty());
}

TEST(UserInfo, the_header_user_button_pushes_the_information_page_and_back_returns_home)
{
    // The fixture's defaults grant both permissions and leave the first-run flag clear, so the
    // gate goes straight to the home page.
    HubFixture hub;
    hub.ui().run_until_idle();
    ASSERT_TRUE(hub.ui().has_text("Waiting for smart glasses to connect..."));
    // The header button is found by its border class. The same class is used again below for the
    // way back, so the icon checks in between tell which of the two buttons is on the page.
    ASSERT_TRUE(hub.ui().click(hub.ui().find_by_class("border-violet-500")));
    hub.ui().run_until_idle();
    EXPECT_TRUE(hub.ui().has_text("Continue"));
    // The information page shows no user button of its own, only the way back.
    EXPECT_EQ(hub.ui().html().find("data-lucide=\"user\""), std::string::npos);
    // Here the page was pushed on top of the home page, unlike the one the gate shows at the
    // start, so it has something to go back to.
    ASSERT_TRUE(shows_back_button(hub));
    ASSERT_TRUE(hub.ui().click(hub.ui().find_by_class("border-violet-500")));
    hub.ui().run_until_idle();
    EXPECT_TRUE(hub.ui().has_text("Waiting for smart glasses to connect..."));
}

// The log folder opens in the file manager; one that is not there (no log was ever written) says so
// in a toast instead of doing nothing.
TEST(UserInfo, open_log_folder_shows_the_folder_or_says_why_it_cannot)
{
    zelo_ar_space::testing::ScopedEnvironment environment;
    auto const data = std::filesystem::temp_directory_path() / ("zo_logs_" + std::to_string(::getpid()));
    std::filesystem::remove_all(data);
    environment.set("XDG_DATA_HOME", data.string());
    HubFixture hub({ .settings = [](zo::storage::SettingsStore const& store) { ASSERT_TRUE(store.save("has_opened_first_time", true)); } });
    hub.ui().run_until_idle();

    ASSERT_TRUE(hub.click("Open log folder"));
    EXPECT_TRUE(hub.ui().has_text("Cannot open the log folder"));
    // The toast names the folder, so that the user can open it some other way.
    EXPECT_TRUE(hub.ui().has_text((data / "zelo_orbyx" / "log").string()));
    EXPECT_TRUE(hub.machine().opened_folders().empty());
    EXPECT_TRUE(hub.log().contains(zo::log::Level::Error, "Cannot open the log folder: sim: no folder at " + (data / "zelo_orbyx" / "log").string()));

    std::filesystem::create_directories(data / "zelo_orbyx" / "log");
    ASSERT_TRUE(hub.click("Open log folder"));
    EXPECT_EQ(hub.machine().opened_folders(), std::vector<std::filesystem::path> { data / "zelo_orbyx" / "log" });
    std::filesystem::remove_all(data);
}

// The switch shows the entry as the page found it (one the user hid counts as off), and each click
// writes or removes it in the hub's autostart folder, here the test's own.
TEST(UserInfo, start_at_login_switch_writes_and_removes_the_autostart_entry)
{
    HubFixture hub({ .settings = first_run });
    auto const entry = hub.autostart_folder() / "org.zeloorbyx.Hub.desktop";
    fs::create_directories(hub.autostart_folder());
    // Written before the page first runs, because the switch takes its state from the entry found
    // then. The bare Exec name differs from the full path expected later, so an entry that was
    // left untouched can be told from one that was written anew.
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=ZeloOrbyx\nExec=zelo_orbyx\nHidden=true\n";
    hub.ui().run_until_idle();
    // The helper also answers false for a missing switch, so the section is shown to be there
    // first.
    ASSERT_TRUE(hub.ui().has_text("Start at login"));
    EXPECT_FALSE(start_at_login_shown_on(hub));

    ASSERT_TRUE(hub.ui().click(hub.ui().find_by_role("switch")));
    // The switch is waited for, not read at once. When it shows on, the entry is already in place
    // and can be read.
    ASSERT_TRUE(hub.wait_for([&] { return start_at_login_shown_on(hub); }));
    auto const written = read(entry);
    // The line breaks on both sides make this match a whole line, so a longer path or added
    // arguments would not pass.
    EXPECT_NE(written.find("\nExec=/usr/bin/zelo_orbyx\n"), std::string::npos) << written;
    // The old Hidden line must go, since an entry that keeps it still counts as off.
    EXPECT_EQ(written.find("Hidden"), std::string::npos) << written;

    ASSERT_TRUE(hub.ui().click(hub.ui().find_by_role("switch")));
    ASSERT_TRUE(hub.wait_for([&] { return !start_at_login_shown_on(hub); }));
    // Switching off deletes the file; it does not go back to hiding the entry.
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(hub.ui().find_by_role("alert"));
}

TEST(UserInfo, start_at_login_that_cannot_be_written_says_so_and_stays_off)
{
    HubFixture hub({ .settings = first_run });
    hub.ui().run_until_idle();
    // A file where the config folder should be: even root cannot make the autostart folder.
    std::ofstream(hub.autostart_folder().parent_path()) << "not a folder";

    // The click makes the hub try to create the autostart folder below a path that is now a plain
    // file.
    ASSERT_TRUE(hub.ui().click(hub.ui().find_by_role("switch")));
    ASSERT_TRUE(hub.wait_for_text("Cannot change start at login"));
    EXPECT_TRUE(hub.ui().find_by_role("alert"));
    // The switch shows what is really stored, not what was asked for, so the failed write leaves
    // it off.
    EXPECT_FALSE(start_at_login_shown_on(hub));
    auto const entry = hub.autostart_folder() / "org.zeloorbyx.Hub.desktop";
    // The message names both the entry that was to be written and the path that stood in the way.
    EXPECT_TRUE(hub.log().contains(zo::log::Level::Error,
        "Cannot change start at login: cannot write " + entry.string() + ": " + hub.autostart_folder().parent_path().string() + " is not a folder"));
}
