// The glasses page and the monitor pages in the real hub: the desktop choice, the renderer's start,
// link and failures, the desktop tools, the desktop cards and the add-desktop form.

#include "pages/home/add_virtual_monitor.hpp"
#include "tests/hub_fixture.hpp"

#include <platform/sim/sim_platform.hpp>
#include <storage/settings_store.hpp>
#include <ui/patch.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

using namespace zelo_orbyx;
using namespace zelo_orbyx::pages::testing;
using common_zox::RenderingWindow;
using zo::log::Level;

namespace {

// The glasses' display beside the panel, glasses plugged in from the start.
HubOptions glasses_world(std::optional<uint32_t> chosen_desktop = std::nullopt, std::function<void(SimMachine&)> more = {})
{
    // The chosen id does not have to be valid here. The tests pass 2, the id that the glasses'
    // display gets, so a saved choice matches a display that exists.
    HubOptions options;
    // The lambda holds its own copy of `more` because the hub runs it after this function has
    // returned. An ASSERT inside it leaves only the lambda, so a failed step marks the test as
    // failed without ending the test body by itself.
    options.world = [more](SimMachine& machine) {
        ASSERT_TRUE(machine.add_display(glasses_display()));
        ASSERT_TRUE(machine.plug_usb(xreal_glasses()));
        machine.set_virtual_display_delay(std::chrono::seconds(0));
        // Extra setup runs last, so it finds the display and the glasses already in place and can
        // add to them or change how the machine behaves.
        if (more)
            more(machine);
    };
    // Without a desktop nothing is written, and the hub starts with no saved choice. The saved
    // name differs from the display's own "XREAL Air", so a test can tell that the page shows the
    // saved record.
    if (chosen_desktop) {
        // The id is copied out of the optional, since the parameter is gone by the time the hub
        // calls this.
        options.settings = [id = *chosen_desktop](zo::storage::SettingsStore const& store) {
            RenderingWindow chosen;
            chosen.id = id;
            chosen.friendly_name = "Chosen before";
            ASSERT_TRUE(store.save("selected_monitor", std::optional(chosen)));
        };
    }
    return options;
}

// Reads the choice back from the store instead of the page, so a test sees what a later run would
// load.
std::optional<RenderingWindow> saved_selection(HubFixture& hub)
{
    // Saves still on their way are finished first. Without this the load could return the record
    // from before the last click.
    EXPECT_TRUE(hub.settle_saves());
    // There are two layers: the outer one is empty when nothing could be loaded, the inner one
    // when the saved choice was cleared. Both come back as nullopt, so callers cannot tell them
    // apart.
    auto const saved = hub.store().load<std::optional<RenderingWindow>>("selected_monitor");
    return saved ? *saved : std::nullopt;
}

// The renderer's received lines that hold `fragment`.
size_t received_with(HubFixture& hub, std::string_view fragment)
{
    // The lines are kept in a local because both iterators must come from the same vector. Lines
    // are counted, not matches, so a line holding the fragment twice counts once.
    auto const lines = hub.renderer_received();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](std::string const& line) { return line.find(fragment) != std::string::npos; }));
}

// Matches by prefix because the labels go on after the name, as in "Select: XREAL Air
// (1920x1080)". The first match wins, and null comes back when there is none.
zo::ui::testing::NodeRef button_with_text(HubFixture& hub, std::string_view prefix)
{
    for (auto const& button : hub.ui().find_all_by_tag("button")) {
        if (button->text_content().starts_with(prefix))
            return button;
    }
    return nullptr;
}

}

TEST(GlassesConnected, without_a_desktop_it_asks_for_one_then_starts_the_renderer_on_the_choice)
{
    // The glasses are there but no desktop is saved, so the page must stop at the question and
    // leave the renderer alone.
    HubFixture hub(glasses_world());
    ASSERT_TRUE(hub.wait_for_text("Xreal (#1060) Connected"));
    EXPECT_TRUE(hub.ui().has_text("Please select a desktop"));
    EXPECT_FALSE(hub.ui().find_by_text("Extended Desktop: "));
    EXPECT_TRUE(hub.renderer_launches().empty());

    // Collected in page order, so the index is the place in the list: the panel comes first and
    // the glasses' display second.
    std::vector<std::string> choices;
    for (auto const& button : hub.ui().find_all_by_tag("button")) {
        if (button->text_content().starts_with("Select: "))
            choices.push_back(button->text_content());
    }
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[1], "Select: XREAL Air (1920x1080)");
    ASSERT_TRUE(hub.ui().click(button_with_text(hub, "Select: XREAL Air")));
    hub.ui().run_until_idle();

    // Chosen, saved, and the renderer started with it and the panel as the other display.
    auto const saved = saved_selection(hub);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->id, 2u);
    EXPECT_TRUE(hub.ui().has_text("Extended Desktop: XREAL Air"));
    ASSERT_TRUE(hub.wait_for_text("Desktops"));
    // The renderer's output reaches the log on its own path, after or before its connection.
    ASSERT_TRUE(hub.wait_for([&] { return hub.renderer_launches().size() == 1; }));
    // A copy is taken once the count is right, and the size check below keeps launches[0] from
    // reading an empty vector.
    auto const launches = hub.renderer_launches();
    ASSERT_EQ(launches.size(), 1u);
    // The comma belongs to the fragment: without it, id 2 would also match 20 or 21.
    EXPECT_NE(launches[0].find(R"("monitor":{"id":2,)"), std::string::npos) << launches[0];
    EXPECT_NE(launches[0].find(R"("initial_rendering_monitors":[{"id":1,)"), std::string::npos) << launches[0];
    // The search starts at the list of other displays, because id 2 rightly appears before it as
    // the chosen monitor. The check above shows that the list is there; if it were missing, the
    // search would start past the end and find nothing in any case.
    EXPECT_EQ(launches[0].find(R"({"id":2,)", launches[0].find("initial_rendering_monitors")), std::string::npos) << launches[0];
}

TEST(GlassesConnected, the_pen_stops_the_renderer_and_clears_the_choice)
{
    HubFixture hub(glasses_world(2));
    // "Desktops" is shown once the renderer is linked, so many tests wait for it before they touch
    // the tools or the cards.
    ASSERT_TRUE(hub.wait_for_text("Desktops"));
    EXPECT_TRUE(hub.ui().has_text("Extended Desktop: Chosen before"));
    ASSERT_TRUE(hub.click_icon("pen"));
    // This is checked straight after the click, without waiting, because the page itself logs it.
    // The disconnect further down comes from the renderer's side and needs a wait.
    EXPECT_TRUE(hub.log().contains(Level::Info, "Stopping AR Space"));
    EXPECT_TRUE(hub.ui().has_text("Choose Desktop to use for Smart Glasses"));
    EXPECT_FALSE(saved_selection(hub));
    // The link state follows the renderer's connection, which closes once the renderer is gone.
    ASSERT_TRUE(hub.wait_for_log("ClientMessage Events: Disconnected"));
}

TEST(GlassesConnected, a_renderer_that_cannot_start_shows_its_notice_and_connect)
{
    // The options are changed inside a lambda called on the spot, because the hub takes them when
    // it is built and the path has to be wrong by then.
    HubFixture hub([] {
        auto options = glasses_world(2);
        options.renderer_path = "/nonexistent/zelo_ar_space-0000000000000000";
        return options;
    }());
    ASSERT_TRUE(hub.wait_for_text("Disconnected"));
    EXPECT_TRUE(hub.ui().has_text("Connect"));
    // A failed start must leave the connecting state, or the page would spin with nothing on its
    // way.
    EXPECT_FALSE(hub.ui().find_by_class("spinner"));
    auto const alerts = hub.ui().find_all_by_role("alert");
    // One failed start gives one notice, not one for each try or each rendering.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_TRUE(alerts[0]->text_content().starts_with("Error"));
}

TEST(GlassesConnected, retry_while_the_renderer_has_not_connected_starts_nothing_new)
{
    // Declared before the hub, so the variable is set when the hub starts the renderer. It also
    // outlives the hub, since locals are destroyed in reverse order.
    zelo_ar_space::testing::ScopedEnvironment renderer;
    renderer.set("ZELO_AR_SPACE_NO_CONNECT", "1");
    HubFixture hub(glasses_world(2));
    // Without a link "Desktops" does not appear, so the launch record is the sign that the process
    // is up.
    ASSERT_TRUE(hub.wait_for([&] { return hub.renderer_launches().size() == 1; }));
    EXPECT_TRUE(hub.ui().has_text("Connecting..."));
    EXPECT_TRUE(hub.ui().find_by_class("spinner"));
    ASSERT_TRUE(hub.click("Retry"));
    EXPECT_TRUE(hub.log().contains(Level::Info, "VuVuzev is already running"));
    EXPECT_TRUE(hub.ui().has_text("Connecting..."));
    // Still one launch: Retry found the running process and left it alone, as the log line above
    // says.
    EXPECT_EQ(hub.renderer_launches().size(), 1u);
}

TEST(GlassesConnected, a_renderer_that_ends_before_it_connects_leaves_connecting_with_a_toast_that_says_so)
{
    zelo_ar_space::testing::ScopedEnvironment renderer;
    // Together the two settings make a process that never links and ends by itself after 100 ms,
    // so the end of the process is the only news the page can get.
    renderer.set("ZELO_AR_SPACE_NO_CONNECT", "1");
    renderer.set("ZELO_AR_SPACE_EXIT_AFTER_MS", "100");
    HubFixture hub(glasses_world(2));
    ASSERT_TRUE(hub.wait_for_text("Disconnected"));
    EXPECT_FALSE(hub.ui().has_text("Connecting..."));
    EXPECT_FALSE(hub.ui().find_by_class("spinner"));
    // Status 0 is still reported, because even an orderly exit before the link is a failure for
    // the user.
    EXPECT_TRUE(hub.ui().has_text("VuVuzev stopped before it connected (exit status: 0)"));
    ASSERT_TRUE(hub.click("Connect"));
    // The second renderer has the same settings and will end as well, so only its launch is
    // awaited and not "Desktops".
    EXPECT_TRUE(hub.wait_for([&] { return hub.renderer_launches().size() == 2; }));
}

TEST(GlassesConnected, a_running_renderers_error_is_a_toast_and_leaves_it_connected)
{
    zelo_ar_space::testing::ScopedEnvironment renderer;
    renderer.set("ZELO_AR_SPACE_STDERR", "ERROR: kde: KDE grants screen capture only to the installed package");
    HubFixture hub(glasses_world(2));
    ASSERT_TRUE(hub.wait_for_text("kde: KDE grants screen capture only to the installed package"));
    ASSERT_TRUE(hub.wait_for_text("Desktops"));
    EXPECT_FALSE(hub.ui().has_text("Disconnected"));
    EXPECT_EQ(hub.renderer_launches().size(), 1u);
}

TEST(GlassesConnected, a_renderer_that_leaves_shows_disconnected_and_connect_starts_it_again)
{
    zelo_ar_space::testing::ScopedEnvironment renderer;
    // The renderer lives long enough to link first. The two waits below need that order:
    // "Desktops" while it runs, then "Disconnected" after it has left.
    renderer.set("ZELO_AR_SPACE_EXIT_AFTER_MS", "300");
    HubFixture hub(glasses_world(2));
    ASSERT_TRUE(hub.wait_for_text("Desktops"));
    ASSERT_TRUE(hub.wait_for_text("Disconnected"));
    // The lost link and the end of the process are separate events, so seeing "Disconnected" does
    // not prove that the exit has been logged yet.
    ASSERT_TRUE(hub.wait_for([&] { return hub.logged_starting_with("Process exited with status: ") == 1; }));
    ASSERT_TRUE(hub.click("Connect"));
    // Connecting shows at once, before the new process has reported its launch, which is awaited
    // next.
    EXPECT_TRUE(hub.ui().has_text("Connecting..."));
    EXPECT_TRUE(hub.wait_for([&] { return hub.renderer_launches().size() == 2; }));
}

TEST(GlassesConnected, the_desktop_tools_arrange_enter_and_open_the_form)
{
    HubFixture hub(glasses_world(2));
    ASSERT_TRUE(hub.wait_for_text("Desktops"));
    ASSERT_TRUE(hub.click("Arrange"));
    // The simulated machine counts the openings, so the test can check the call without any real
    // settings window.
    EXPECT_EQ(hub.machine().display_settings_opened(), 1u);
    ASSERT_TRUE(hub.click("Enter VuVuzev"));
    // The request travels to the renderer process and back through its output, so it is awaited.
    // The exact count also catches a click that sends it twice.
    EXPECT_TRUE(hub.wait_for([&] { return received_with(hub, "MoveMouseToVuVuzev") == 1; }));

    EXPECT_TRUE(hub.ui().has_text("Built-in Display"));
    ASSERT_TRUE(hub.click("Add Desktop"));
    EXPECT_TRUE(hub.ui().has_text("Add New Desktop"));
    // The form replaces the cards until it closes.
    EXPECT_FALSE(hub.ui().has_text("Built-in Display"));
    ASSERT_TRUE(hub.click("Cancel"));
    EXPECT_FALSE(hub.ui().has_text("Add New Desktop"));
    EXPECT_TRUE(hub.ui().has_text("Built-in Display"));
    // Opening and cancelling the form must leave the machine as it was.
    EXPECT_TRUE(hub.machine().virtual_displays().empty());
}

// Without a display-settings program "Arrange" did nothing, and said nothing.
TEST(GlassesConnected, arrange_without_a_display_settings_program_says_which_programs_it_looked_for)
{
    HubFixture hub(glasses_world(2));
    ASSERT_TRUE(hub.wait_for_text("Desktops"));
    hub.machine().set_display_settings_failure("No display settings program found (looked for gnome-control-center, systemsettings, arandr)");
    ASSERT_TRUE(hub.click("Arrange"));
    EXPECT_EQ(hub.machine().display_settings_opened(), 0u);
    EXPECT_TRUE(hub.ui().has_text("Cannot open the display settings"));
    EXPECT_TRUE(hub.ui().has_text("sim: No display settings program found (looked for gnome-control-center, systemsettings, arandr)"));
    EXPECT_TRUE(hub.log().contains(Level::Error,
        "Cannot open the display settings: sim: No display settings program found (looked for gnome-control-center, systemsettings, arandr)"));
}

TEST(GlassesConnected, a_monitor_plugged_or_unplugged_while_shown_comes_and_goes_without_a_refresh)
{
    HubFixture hub(glasses_world(2));
    ASSERT_TRUE(hub.wait_for_text("Desktops"));
    EXPECT_FALSE(hub.ui().has_text("Side Monitor"));
    // Borrows the glasses' display as a template under id 3. The new origin and name below set it
    // apart from display 2, so the text "Side Monitor" can only come from this one.
    auto side = glasses_display(3);
    side.origin_x = 3432;
    side.screen->localized_name = "Side Monitor";
    ASSERT_TRUE(hub.machine().add_display(side));
    // Nothing is clicked between adding the display and this wait, so the card can only come from
    // the hub noticing the change.
    ASSERT_TRUE(hub.wait_for_text("Side Monitor"));
    ASSERT_TRUE(hub.machine().remove_display(3));
    EXPECT_TRUE(hub.wait_for([&] { return !hub.ui().has_text("Side Monitor"); }));
}

TEST(AddVirtualMonitor, a_session_without_virtual_displays_says_so_in_a_toast_and_keeps_the_form)
{
    auto options = glasses_world(2);
    // Set before the hub is built. The reason is free text, and the same words are expected in the
    // toast below.
    options.virtual_displays_unavailable = "Virtual desktops are not available in a Wayland session yet";
    HubFixture hub(options);
    ASSERT_TRUE(hub.wait_for_text("Desktops"));
    ASSERT_TRUE(hub.click("Add Desktop"));
    // The form's submit button carries the same text as the button that opened the form, so the
    // last match is the one to click.
    ASSERT_TRUE(hub.click_last("Add Desktop"));
    EXPECT_TRUE(hub.ui().has_text("Virtual desktops are not available in a Wayland session yet"));
    EXPECT_TRUE(hub.ui().has_text("Add New Desktop"));
    EXPECT_TRUE(hub.machine().virtual_displays().empty());
}

TEST(MonitorComponent, switching_a_card_and_choosing_its_capture_update_the_record_and_tell_the_renderer)
{
    HubFixture hub(glasses_world(2));
    ASSERT_TRUE(hub.wait_for_text("Desktops"));
    // A physical display's card has no remove button.
    EXPECT_FALSE(hub.ui().find_by_class("text-red-400"));

    // The chosen desktop has no card, which leaves the panel's switch as the only one. That is why
    // the messages below name id 1.
    ASSERT_TRUE(hub.ui().click(hub.ui().find_by_role("switch")));
    hub.ui().run_until_idle();
    EXPECT_TRUE(hub.log().contains(Level::Info, "Updated properties AppState"));
    ASSERT_TRUE(hub.wait_for([&] { return received_with(hub, R"({"Deactivate":{"id":1,)") == 1; }));
    // The message carries the record after the change, so the renderer is told enabled false along
    // with the Deactivate.
    EXPECT_EQ(received_with(hub, R"("enabled":false)"), 1u);

    // Looked up again because the first click rendered the card anew.
    ASSERT_TRUE(hub.ui().click(hub.ui().find_by_role("switch")));
    ASSERT_TRUE(hub.wait_for([&] { return received_with(hub, R"({"Activate":{"id":1,)") == 1; }));

    // A choice is opened by clicking its current value and then picking from what it offers, so
    // this step also shows that the card started at 1080p. The rate below works the same way, from
    // 60 to 120.
    ASSERT_TRUE(hub.click("1080p"));
    ASSERT_TRUE(hub.click("Captured"));
    ASSERT_TRUE(hub.wait_for([&] { return received_with(hub, R"("capture_resolution":"Captured")") == 1; }));
    ASSERT_TRUE(hub.click("60"));
    ASSERT_TRUE(hub.click("120"));
    ASSERT_TRUE(hub.wait_for([&] { return received_with(hub, R"("capture_fps":"F120")") == 1; }));
    // The card keeps showing its own choices.
    EXPECT_TRUE(hub.ui().has_text("Captured"));
    EXPECT_TRUE(hub.ui().has_text("120"));
}

TEST(AddVirtualMonitor, the_form_starts_from_the_monitor_count_and_creates_the_desktop_it_shows)
{
    HubFixture hub(glasses_world(2));
    // Checked before anything is clicked, so running the whole binary in one process stops this
    // case here with its reason.
    ASSERT_TRUE(hub.first_in_process()) << "run this case in a process of its own (ctest does)";
    ASSERT_TRUE(hub.wait_for_text("Desktops"));
    ASSERT_TRUE(hub.click("Add Desktop"));
    auto inputs = hub.ui().find_all_by_tag("input");
    // The order is name, width, height, ppi. Other cases reach the fields by these indices, so a
    // new or moved field changes them too.
    ASSERT_EQ(inputs.size(), 4u);
    // Two displays are present, the panel and the glasses, so the suggested name takes the next
    // number, 3.
    EXPECT_EQ(inputs[0]->attribute_text("value"), "ZeloDesktop 3");
    EXPECT_EQ(inputs[1]->attribute_text("value"), "1920");
    EXPECT_EQ(inputs[2]->attribute_text("value"), "1080");
    EXPECT_EQ(inputs[3]->attribute_text("value"), "110");
    // The angle brackets must reach the display's name unchanged. The log line below holds them as
    // typed, without markup escapes.
    ASSERT_TRUE(hub.ui().type(inputs[0], "Coding <Desk>"));
    // A leading zero is accepted: "01200" is read as 1200, which is the height both in the log
    // line and on the machine. The field is fetched again because typing the name rendered the
    // form anew.
    ASSERT_TRUE(hub.ui().type(hub.ui().find_all_by_tag("input")[2], "01200"));
    hub.ui().run_until_idle();

    ASSERT_TRUE(hub.click_last("Add Desktop"));
    EXPECT_TRUE(hub.log().contains(Level::Info,
        "Adding virtual monitor: VirtualDisplayConfig { width: 1920, height: 1200, ppi: 110, hi_dpi: false, refresh_rate: 60, name: \"Coding <Desk>\" }"));
    // The form closes only when the display has been made, and that happens in the background.
    ASSERT_TRUE(hub.advance_until([&] { return !hub.ui().has_text("Add New Desktop"); }));
    ASSERT_EQ(hub.machine().virtual_displays().size(), 1u);
    // The machine picks the id, so the messages expected below are built from it instead of a
    // fixed number.
    auto const id = hub.machine().virtual_displays()[0].facts.id;
    EXPECT_EQ(hub.machine().virtual_displays()[0].facts.points_wide, 1920u);
    EXPECT_EQ(hub.machine().virtual_displays()[0].facts.points_high, 1200u);

    // Listed, marked virtual (so its card can be removed) and shown in the AR space.
    auto const activate = R"({"Activate":{"id":)" + std::to_string(id) + ",";
    ASSERT_TRUE(hub.wait_for([&] { return received_with(hub, activate) == 1; }));
    EXPECT_EQ(received_with(hub, R"("is_virtual":true)"), 1u);
    EXPECT_EQ(hub.logged_starting_with("VirtualMonitorAdded: RenderingWindow { id: " + std::to_string(id) + ","), 1u);
    // The red button is the remove button, and only virtual displays get one, so finding it shows
    // that the card is marked virtual.
    EXPECT_TRUE(hub.ui().find_by_class("text-red-400"));

    // Removing it: Deactivate, the display goes, and its card with it.
    ASSERT_TRUE(hub.ui().click(hub.ui().find_by_class("text-red-400")));
    hub.ui().run_until_idle();
    EXPECT_TRUE(hub.log().contains(Level::Info, "Removing Monitor"));
    auto const deactivate = R"({"Deactivate":{"id":)" + std::to_string(id) + ",";
    ASSERT_TRUE(hub.wait_for([&] { return received_with(hub, deactivate) == 1; }));
    ASSERT_TRUE(hub.advance_until([&] { return !hub.ui().find_by_class("text-red-400"); }));
}

// Each keystroke renders the form again. A page that has not taken in the new rendering yet still
// names the handlers of the one before; they must reach the form, or typed text and clicks are lost.
TEST(AddVirtualMonitor, events_naming_the_previous_rendering_still_reach_the_form)
{
    HubFixture hub(glasses_world(2));
    ASSERT_TRUE(hub.wait_for_text("Desktops"));
    ASSERT_TRUE(hub.click("Add Desktop"));
    // Both nodes are kept from the first rendering on purpose. Looking them up again after each
    // keystroke would take away what this case tests.
    auto const width = hub.ui().find_all_by_tag("input")[1];
    auto const submit = hub.ui().find_all_by_text("Add Desktop").back();
    ASSERT_TRUE(hub.ui().type(width, "2"));
    hub.ui().run_until_idle();
    // Typed into the old node again. Typing replaces the whole value, so the field must end as
    // "25" and not "225".
    ASSERT_TRUE(hub.ui().type(width, "25"));
    hub.ui().run_until_idle();
    EXPECT_EQ(hub.ui().find_all_by_tag("input")[1]->attribute_text("value"), "25");
    // This button is two renderings old by now. Width 25 in the log shows that its handler reads
    // the form's current values and not those from when it was drawn.
    ASSERT_TRUE(hub.ui().click(submit));
    hub.ui().run_until_idle();
    EXPECT_EQ(hub.logged_starting_with("Adding virtual monitor: VirtualDisplayConfig { width: 25,"), 1u);
}

// A refused form said so only in the log: the page showed nothing.
TEST(AddVirtualMonitor, invalid_numbers_stop_the_form_with_an_error_line_and_the_field_and_its_range_beside_it)
{
    HubFixture hub(glasses_world(2));
    ASSERT_TRUE(hub.wait_for_text("Desktops"));
    ASSERT_TRUE(hub.click("Add Desktop"));
    EXPECT_FALSE(hub.ui().find_by_role("alert"));
    for (auto const* width : { "19.2", "-1", " 1920", "", "4294967296" }) {
        ASSERT_TRUE(hub.ui().type(hub.ui().find_all_by_tag("input")[1], width));
        hub.ui().run_until_idle();
        ASSERT_TRUE(hub.click_last("Add Desktop"));
        auto const alert = hub.ui().find_by_role("alert");
        ASSERT_TRUE(alert) << width;
        EXPECT_EQ(alert->text_content(), "Width (px) must be a whole number from 1 to 16384.") << width;
    }
    EXPECT_EQ(hub.log().count("Invalid input for virtual monitor"), 5u);
    EXPECT_EQ(hub.logged_starting_with("Adding virtual monitor: "), 0u);
    EXPECT_TRUE(hub.ui().has_text("Add New Desktop"));
    EXPECT_TRUE(hub.machine().virtual_displays().empty());

    // Every field that is wrong is named, in the order of the form.
    ASSERT_TRUE(hub.ui().type(hub.ui().find_all_by_tag("input")[0], ""));
    ASSERT_TRUE(hub.ui().type(hub.ui().find_all_by_tag("input")[3], "1001"));
    hub.ui().run_until_idle();
    ASSERT_TRUE(hub.click_last("Add Desktop"));
    auto const lines = hub.ui().find_by_role("alert");
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->text_content(),
        "Desktop Name must be 1 to 64 characters, with no control characters."
        "Width (px) must be a whole number from 1 to 16384."
        "PPI (Pixels Per Inch) must be a whole number from 1 to 1000.");
}

TEST(AddVirtualMonitor, the_refusal_goes_once_the_form_is_taken)
{
    auto options = glasses_world(2);
    options.virtual_displays_unavailable = "Virtual desktops are not available in a Wayland session yet";
    HubFixture hub(options);
    ASSERT_TRUE(hub.wait_for_text("Desktops"));
    ASSERT_TRUE(hub.click("Add Desktop"));
    ASSERT_TRUE(hub.ui().type(hub.ui().find_all_by_tag("input")[2], "0"));
    hub.ui().run_until_idle();
    ASSERT_TRUE(hub.click_last("Add Desktop"));
    EXPECT_TRUE(hub.ui().has_text("Height (px) must be a whole number from 1 to 16384."));
    ASSERT_TRUE(hub.ui().type(hub.ui().find_all_by_tag("input")[2], "1080"));
    hub.ui().run_until_idle();
    ASSERT_TRUE(hub.click_last("Add Desktop"));
    EXPECT_FALSE(hub.ui().has_text("Height (px) must be a whole number from 1 to 16384."));
    EXPECT_TRUE(hub.ui().has_text("Virtual desktops are not available in a Wayland session yet"));
}

TEST(AddVirtualMonitor, a_desktop_cancelled_while_on_its_way_is_still_finished_with_its_card_and_remove_button)
{
    HubFixture hub(glasses_world(2));
    ASSERT_TRUE(hub.first_in_process()) << "run this case in a process of its own (ctest does)";
    ASSERT_TRUE(hub.wait_for_text("Desktops"));
    ASSERT_TRUE(hub.click("Add Desktop"));
    // Both background threads held: the desktop is still on its way when Cancel is clicked, however
    // quickly the machine would make it.
    std::promise<void> release;
    // Shared, so that both jobs can wait on the one promise. If an ASSERT leaves early, the
    // promise is destroyed before the hub, which ends the waits and lets the threads go.
    std::shared_future<void> released = release.get_future().share();
    // Queued ahead of the submit. In the other order the creation could take a thread first and be
    // done before Cancel.
    for (int worker = 0; worker < 2; ++worker)
        hub.background().spawn([released] { released.wait(); });
    ASSERT_TRUE(hub.click_last("Add Desktop"));
    ASSERT_TRUE(hub.click("Cancel"));
    // Released only after Cancel, so the creation runs with the form already closed.
    release.set_value();
    EXPECT_FALSE(hub.ui().has_text("Add New Desktop"));

    ASSERT_TRUE(hub.advance_until([&] { return hub.machine().virtual_displays().size() == 1; }));
    auto const id = hub.machine().virtual_displays()[0].facts.id;
    auto const activate = R"({"Activate":{"id":)" + std::to_string(id) + ",";
    // The renderer must still be told, although the form that asked for the desktop is gone.
    ASSERT_TRUE(hub.advance_until([&] { return received_with(hub, activate) == 1; }));
    EXPECT_EQ(received_with(hub, R"("is_virtual":true)"), 1u);
    // Its card can be removed.
    EXPECT_TRUE(hub.ui().find_by_class("text-red-400"));
}

TEST(AddVirtualMonitor, sizes_ppi_and_names_outside_what_a_display_can_be_are_refused_like_invalid_numbers)
{
    HubFixture hub(glasses_world(2));
    ASSERT_TRUE(hub.wait_for_text("Desktops"));
    ASSERT_TRUE(hub.click("Add Desktop"));
    std::string const long_name(65, 'D');
    // Inputs: name, width, height, ppi.
    std::string const name_rule = "Desktop Name must be 1 to 64 characters, with no control characters.";
    std::string const side_rule = " must be a whole number from 1 to 16384.";
    struct {
        size_t input;
        char const* value;
        std::string said;
    } const cases[] = {
        { 1, "0", "Width (px)" + side_rule },
        { 1, "16385", "Width (px)" + side_rule },
        { 1, "4294967295", "Width (px)" + side_rule },
        { 2, "0", "Height (px)" + side_rule },
        { 2, "99999", "Height (px)" + side_rule },
        { 3, "0", "PPI (Pixels Per Inch) must be a whole number from 1 to 1000." },
        { 3, "1001", "PPI (Pixels Per Inch) must be a whole number from 1 to 1000." },
        // An empty name left a remove button labelled just "Remove".
        { 0, "", name_rule },
        { 0, "Desk\x1b[31m", name_rule },
        { 0, "Tab\tDesk", name_rule },
        { 0, long_name.c_str(), name_rule },
    };
    size_t refused = 0;
    for (auto const& c : cases) {
        ASSERT_TRUE(hub.ui().type(hub.ui().find_all_by_tag("input")[c.input], c.value));
        hub.ui().run_until_idle();
        ASSERT_TRUE(hub.click_last("Add Desktop"));
        hub.ui().run_until_idle();
        ++refused;
        EXPECT_EQ(hub.log().count("Invalid input for virtual monitor"), refused) << c.value;
        auto const alert = hub.ui().find_by_role("alert");
        ASSERT_TRUE(alert) << c.value;
        EXPECT_EQ(alert->text_content(), c.said) << c.value;
        // Put the field back for the next case.
        char const* const usual[] = { "Desk", "1920", "1080", "110" };
        ASSERT_TRUE(hub.ui().type(hub.ui().find_all_by_tag("input")[c.input], usual[c.input]));
        hub.ui().run_until_idle();
    }
    EXPECT_EQ(hub.logged_starting_with("Adding virtual monitor: "), 0u);
    EXPECT_TRUE(hub.machine().virtual_displays().empty());
}

TEST(AddVirtualMonitor, a_display_that_cannot_be_made_keeps_the_form_open_with_a_toast)
{
    HubFixture hub(glasses_world(2, [](SimMachine& machine) { machine.virtual_display_ops()->set_display_is_null(true); }));
    ASSERT_TRUE(hub.first_in_process()) << "run this case in a process of its own (ctest does)";
    ASSERT_TRUE(hub.wait_for_text("Desktops"));
    ASSERT_TRUE(hub.click("Add Desktop"));
    ASSERT_TRUE(hub.click_last("Add Desktop"));
    ASSERT_TRUE(hub.advance_until([&] { return hub.ui().has_text("Failed to add desktop, please try again"); }));
    EXPECT_TRUE(hub.log().contains(Level::Info, "Error adding virtual display: Failed to add virtual display"));
    EXPECT_TRUE(hub.ui().has_text("Add New Desktop"));
    // The reason, which was in the log only, is under the toast's text, and stays to be read.
    auto const toast = hub.ui().find_by_class("toast");
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->text_content(), "ErrorFailed to add desktop, please try againFailed to add virtual display");
    hub.ui().advance(std::chrono::seconds(10));
    EXPECT_TRUE(hub.ui().has_text("Failed to add virtual display"));
}

// "+1920" was taken, although the form asks for whole numbers written in digits.
TEST(AddVirtualMonitor, form_numbers_are_plain_digits)
{
    // Calls the parser directly, without a hub. 4294967295 is the largest value taken and
    // 4294967296 is refused; the twenty nines do not fit in 64 bits either, so a too large number
    // must be refused and not wrapped. Zero is a valid number here, and the form refuses it later
    // for its size.
    struct {
        std::string_view text;
        std::optional<uint32_t> value;
    } const cases[] = {
        { "1920", 1920 }, { "+1920", std::nullopt }, { "01920", 1920 }, { "0", 0 }, { "4294967295", 4294967295u },
        { "4294967296", std::nullopt }, { "99999999999999999999", std::nullopt }, { "19.2", std::nullopt }, { "-1", std::nullopt },
        { " 1920", std::nullopt }, { "1920 ", std::nullopt }, { "", std::nullopt }, { "+", std::nullopt }, { "++1", std::nullopt },
        { "1e3", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(pages::home::parse_form_number(c.text), c.value) << '"' << c.text << '"';
}

// What the page gets after a change: a switch on one card of several comes out as that card's
// switch alone, and a keystroke in the add-desktop form touches only the form.
TEST(PageUpdates, a_switch_or_a_keystroke_changes_only_its_card_or_its_form)
{
    HubFixture hub(glasses_world(2, [](SimMachine& machine) {
        // Ids 3 to 6 are placed from -5760 to -11520, 1920 points apart, so that no two share an
        // origin.
        for (uint32_t id = 3; id < 7; ++id) {
            auto facts = glasses_display(id);
            facts.origin_x = -1920 * static_cast<int32_t>(id);
            facts.screen->localized_name = "Monitor " + std::to_string(id);
            ASSERT_TRUE(machine.add_display(facts));
        }
    }));
    // Six displays but five switches, since the chosen desktop has no card.
    ASSERT_TRUE(hub.wait_for([&] { return hub.ui().find_all_by_role("switch").size() == 5; }));
    // Renderings still waiting are finished first, or their changes would be counted as the
    // click's.
    hub.ui().run_until_idle();

    auto before = hub.ui().body();
    ASSERT_TRUE(hub.ui().click(hub.ui().find_all_by_role("switch").back()));
    hub.ui().run_until_idle();
    auto patches = zo::ui::diff_body(before, hub.ui().body());
    ASSERT_TRUE(patches);
    // The switch keeps its place: the button and its knob take their new attributes.
    ASSERT_EQ(patches->size(), 2u);
    EXPECT_EQ(patches->front().tag, "button");
    EXPECT_NE(std::ranges::find(patches->front().attributes, std::pair<std::string, std::string>("aria-checked", "false")), patches->front().attributes.end());
    EXPECT_EQ(patches->back().tag, "span");
    // One step deeper than the button's path, as fits a knob that sits directly inside it.
    EXPECT_EQ(patches->back().path.size(), patches->front().path.size() + 1);

    ASSERT_TRUE(hub.click("Add Desktop"));
    hub.ui().run_until_idle();
    // Taken again with the form already open, so that opening it is not part of the difference.
    before = hub.ui().body();
    ASSERT_TRUE(hub.ui().type(hub.ui().find_all_by_tag("input")[1], "2560"));
    hub.ui().run_until_idle();
    patches = zo::ui::diff_body(before, hub.ui().body());
    ASSERT_TRUE(patches);
    // With no patches the loop would check nothing and the case would pass.
    ASSERT_FALSE(patches->empty());
    // A card can show up in a patch as new markup or as changed attributes, so both are searched
    // for a switch. The size limit catches a keystroke that sends far more of the page than the
    // form needs.
    for (auto const& patch : *patches) {
        EXPECT_EQ(patch.html.find("role=\"switch\""), std::string::npos) << "a card changed: " << patch.html;
        EXPECT_EQ(std::ranges::find(patch.attributes, std::pair<std::string, std::string>("role", "switch")), patch.attributes.end()) << "a card's switch changed";
        EXPECT_LT(patch.html.size(), 2000u) << patch.html;
    }
}
