// The pages' markup, element by element and class by class, in the states the whole hub reaches.
// The kit's own classes are written out here as the page receives them.

#include "tests/hub_fixture.hpp"
#include "tests/page_html.hpp"

#include <gtest/gtest.h>

using namespace zelo_orbyx;
using namespace zelo_orbyx::pages::testing;
using components::ButtonSize;
using zelo_orbyx::platform::sim::Permission;
using zelo_orbyx::platform::sim::PermissionAnswer;

namespace {

std::string button(std::string const& classes, std::string const& content, std::string const& label = "")
{
    return "<button class=\"" + classes + "\"" + (label.empty() ? "" : " aria-label=\"" + label + "\"") + " data-zo-click>" + content + "</button>";
}

std::string card_part(std::string_view own, std::string_view extra, std::string const& inner)
{
    return "<div class=\"" + std::string(own) + std::string(extra) + "\">" + inner + "</div>";
}

std::string switch_markup(bool checked, std::string_view extra, std::string const& name = "")
{
    return std::string("<button type=\"button\" role=\"switch\" aria-checked=\"") + (checked ? "true" : "false") + "\""
        + (name.empty() ? "" : " aria-label=\"" + name + "\"") + " class=\"peer inline-flex h-6 w-11 shrink-0 cursor-pointer items-center rounded-full border-2 border-transparent transition-colors "
          "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2 focus-visible:ring-offset-background "
          "disabled:cursor-not-allowed disabled:opacity-50 "
        + (checked ? "bg-violet-500" : "bg-gray-700") + " " + std::string(extra)
        + "\" data-zo-click><span class=\"pointer-events-none block h-5 w-5 rounded-full bg-white shadow-lg ring-0 transition-transform "
        + (checked ? "translate-x-5" : "translate-x-0") + "\"></span></button>";
}

std::string label(std::string const& text, std::string const& for_id = "")
{
    return "<label class=\"text-sm font-medium leading-none peer-disabled:cursor-not-allowed peer-disabled:opacity-70 text-violet-200\""
        + (for_id.empty() ? "" : " for=\"" + for_id + "\"") + ">" + text + "</label>";
}

// A closed select, named `name` for screen readers.
std::string select(std::string const& value, std::string const& name)
{
    return "<div class=\"relative inline-block w-full\"><div id=\"zo-N\" role=\"combobox\" tabindex=\"0\" aria-haspopup=\"listbox\" aria-expanded=\"false\" "
           "aria-label=\""
        + name
        + "\" class=\"cursor-pointer px-3 py-2 rounded border text-left bg-violet-700/50 border-violet-500 text-violet-100\" "
          "data-zo-keys=\"ArrowDown ArrowUp Home End Enter Space Escape\" data-zo-click data-zo-keydown>"
        + value + "</div></div>";
}

std::string input(std::string const& value, std::string const& placeholder, std::string const& type, std::string const& id)
{
    return "<input class=\"block w-full rounded-md border-0 bg-white/5 py-1.5 px-3 text-white shadow-sm ring-1 ring-inset ring-white/10 focus:ring-2 "
           "focus:ring-inset focus:ring-violet-500 sm:text-sm sm:leading-6 \" value=\""
        + value + "\" placeholder=\"" + placeholder + "\" type=\"" + type + "\" id=\"" + id + "\" data-zo-input>";
}

std::string const outline_sm = outline_button(ButtonSize::Sm, "border-violet-500 text-violet-200 hover:bg-violet-700");

// Expects `fragment` in the page's markup, and says which when it is missing.
void expect_markup(HubFixture& hub, std::string const& fragment)
{
    auto const html = without_ids(hub.ui().html());
    EXPECT_NE(html.find(fragment), std::string::npos) << "missing:\n" << fragment << "\nin:\n" << html;
}

HubOptions glasses_with(std::function<void(SimMachine&)> world)
{
    return { .world = [world](SimMachine& machine) {
        ASSERT_TRUE(machine.add_display(glasses_display()));
        ASSERT_TRUE(machine.plug_usb(xreal_glasses()));
        world(machine);
    } };
}

}

TEST(Markup, splash_is_the_frame_around_a_spinner)
{
    HubFixture hub;
    expect_markup(hub, "<div class=\"p-6 pt-0 \"><div class=\"spinner\" role=\"status\"><span class=\"sr-only\">Loading</span></div></div>");
    // No user button and nothing in the footer but the version.
    expect_markup(hub, "<div class=\"flex items-center p-6 pt-0 border-t border-violet-700/50 pt-4 flex justify-between\"><p class=\"text-violet-300 text-sm\">Zelo Orbyx v0.0.2</p></div>");
}

TEST(Markup, the_information_page_in_each_permission_state)
{
    std::string const grant = default_button("w-full bg-violet-600 hover:bg-violet-500 text-white");
    // The start-at-login switch sits inside its label, which names it.
    std::string const contact = button(outline_sm, "Contact Us") + button(outline_sm, "Open log folder") + button(outline_sm, "Save diagnostics")
        + "<label class=\"text-sm font-medium leading-none peer-disabled:cursor-not-allowed peer-disabled:opacity-70 flex items-center gap-2 "
          "text-violet-200 cursor-pointer\">"
        + switch_markup(false, "") + "Start at login</label>";
    struct {
        PermissionAnswer screen_recording;
        PermissionAnswer accessibility;
        std::string section;
    } const cases[] = {
        { PermissionAnswer::Refused, PermissionAnswer::Refused,
            "<div class=\"w-full space-y-2\">" + button(grant, "Grant ScreenRecording Permission")
                + "<p class=\"text-center text-violet-200\">screen recording permission is required to capture display and present in virtual world</p></div>" },
        { PermissionAnswer::Granted, PermissionAnswer::Refused,
            "<div class=\"w-full space-y-2\">" + button(grant, "Grant Accessibility Permission")
                + "<p class=\"text-center text-violet-200\">Accessibility permission required to move your mouse from virtual world to the desktop</p></div>" },
        // The instructions sit in the section itself; the setup list starts open for a first-time user.
        { PermissionAnswer::Granted, PermissionAnswer::Granted, "transition-all duration-200 opacity-100 max-h-[1000px]" },
    };
    for (auto const& c : cases) {
        HubFixture hub({
            .world = [&](SimMachine& machine) {
                machine.set_permission(Permission::ScreenRecording, c.screen_recording);
                machine.set_permission(Permission::Accessibility, c.accessibility);
            },
            .settings = [](zo::storage::SettingsStore const& store) { ASSERT_TRUE(store.save("has_opened_first_time", false)); },
        });
        hub.ui().run_until_idle();
        if (c.accessibility == PermissionAnswer::Granted && c.screen_recording == PermissionAnswer::Granted) {
            // Reached through the header: the gate alone would go home.
            ASSERT_TRUE(hub.ui().click(hub.ui().find_by_class("border-violet-500")));
            hub.ui().run_until_idle();
            expect_markup(hub, c.section);
            expect_markup(hub, button(grant, "Continue") + contact + "</div>");
        } else {
            expect_markup(hub, "<div class=\"flex flex-col items-center justify-center p-10 space-y-4\">" + c.section + contact + "</div>");
        }
        // The header's right end stays empty and the footer holds the update button.
        expect_markup(hub, "ZeloOrbyx</div></div><div class=\"text-sm text-muted-foreground text-violet-200\">");
        expect_markup(hub, "Zelo Orbyx v0.0.2</p><div>" + button(outline_sm, "Check Update") + "</div></div>");
    }
}

TEST(Markup, home_footer_and_user_button)
{
    HubFixture hub;
    hub.ui().run_until_idle();
    expect_markup(hub, "Zelo Orbyx v0.0.2</p>" + button(outline_sm, "Try Without Glasses") + "</div>");
    expect_markup(hub,
        button(outline_button(ButtonSize::Default, "border-violet-500 text-violet-200 hover:bg-violet-700"), svg("user", "h-8 w-8 text-violet-300"),
            "Permissions and information")
            + "</div>");
}

TEST(Markup, glasses_page_status_box_and_link_boxes)
{
    zelo_ar_space::testing::ScopedEnvironment renderer;
    renderer.set("ZELO_AR_SPACE_NO_CONNECT", "1");
    HubFixture hub(glasses_with([](SimMachine&) { }));
    ASSERT_TRUE(hub.wait_for_text("Xreal (#1060) Connected"));
    std::string const status_open = "<div class=\"space-y-6\"><div class=\"flex items-center gap-3 p-3 bg-green-500/20 rounded-lg border border-green-400\">"
                                    "<div class=\"h-3 w-3 rounded-full bg-green-400 animate-pulse\"></div><div class=\"flex flex-col\">"
                                    "<p class=\"text-green-200\">Xreal (#1060) Connected</p>";
    // No desktop yet: no desktop line, the desktop choice below.
    expect_markup(hub, status_open + "</div></div><div class=\"py-2 flex flex-col justify-center border border-dashed border-violet-500 rounded-lg gap-2\">");

    ASSERT_TRUE(hub.click("Select: XREAL Air (1920x1080)"));
    expect_markup(hub,
        status_open + "<div class=\"flex items-center gap-3\"><p class=\"text-green-200\">Extended Desktop: XREAL Air</p>"
            + button(default_button(""), svg("pen", "h-8 w-8 text-green-200"), "Choose another desktop") + "</div></div></div>"
            + "<div><div class=\"text-center p-8 border border-dashed border-violet-500 rounded-lg\"><p class=\"text-violet-300 mb-4\">Connecting...</p>"
              "<div class=\"spinner\" role=\"status\"><span class=\"sr-only\">Connecting...</span></div>"
            + button(default_button("mt-4 bg-violet-600 hover:bg-violet-500"), "Retry") + "</div></div></div>");
}

TEST(Markup, glasses_page_disconnected_box_has_no_spinner)
{
    zelo_ar_space::testing::ScopedEnvironment renderer;
    // Connected, then gone: the link closes and the page offers to connect again.
    renderer.set("ZELO_AR_SPACE_EXIT_AFTER_MS", "100");
    HubFixture hub(glasses_with([](SimMachine&) { }));
    ASSERT_TRUE(hub.wait_for_text("Xreal (#1060) Connected"));
    ASSERT_TRUE(hub.click("Select: XREAL Air (1920x1080)"));
    ASSERT_TRUE(hub.wait_for_text("Disconnected"));
    expect_markup(hub,
        "<div><div class=\"text-center p-8 border border-dashed border-violet-500 rounded-lg\"><p class=\"text-violet-300 mb-4\">Disconnected</p>"
            + button(default_button("mt-4 bg-violet-600 hover:bg-violet-500"), "Connect") + "</div></div>");
}

TEST(Markup, desktop_section_header_empty_notice_card_and_form)
{
    // The glasses' display alone: once it is the desktop, no other display is left for cards.
    HubFixture hub(glasses_with([](SimMachine& machine) { ASSERT_TRUE(machine.remove_display(1)); }));
    ASSERT_TRUE(hub.wait_for_text("Xreal (#1060) Connected"));
    ASSERT_TRUE(hub.click("Select: XREAL Air (1920x1080)"));
    ASSERT_TRUE(hub.wait_for_text("Desktops"));
    std::string const tool = default_button("bg-violet-600 hover:bg-violet-500");
    expect_markup(hub,
        "<div><div class=\"flex items-center justify-between mb-4\"><div><div class=\"flex flex-row items-center gap-1\">"
        "<h3 class=\"text-xl text-violet-200 font-semibold\">Desktops</h3>"
            + button(default_button(""), svg("refresh-ccw", "h-8 w-8 text-violet-300"), "Refresh desktops") + "</div></div><div class=\"flex items-center gap-2\">"
            + button(tool, svg("monitor", "h-8 w-8 text-violet-300") + "Arrange") + button(tool, svg("plus", "h-8 w-8 text-violet-300") + "Add Desktop")
            + button(tool, svg("monitor-up", "h-8 w-8 text-violet-300") + "Enter VuVuzev") + "</div></div>"
            + "<div class=\"text-center p-8 border border-dashed border-violet-500 rounded-lg\"><p class=\"text-violet-300\">No virtual monitors added yet</p>"
            + button(default_button("mt-4 bg-violet-600 hover:bg-violet-500"), svg("plus", "h-4 w-4 mr-2") + "Add Your First Desktop") + "</div></div>");

    ASSERT_TRUE(hub.click("Add Your First Desktop"));
    std::string const form = card_part("rounded-lg border bg-card text-card-foreground shadow-sm ", "border-violet-500 bg-violet-800/30",
        card_part("flex flex-col space-y-1.5 p-6 ", "pb-2", card_part("text-2xl font-semibold leading-none tracking-tight ", "text-violet-200 text-lg", "Add New Desktop"))
            + card_part("p-6 pt-0 ", "space-y-4",
                "<div class=\"space-y-2\">" + label("Desktop Name", "desktop-name") + input("ZeloDesktop 2", "e.g., Coding Desktop", "text", "desktop-name") + "</div>"
                    + "<div class=\"grid grid-cols-2 gap-4\"><div class=\"space-y-2\">" + label("Width (px)", "desktop-width") + input("1920", "e.g., 1920", "number", "desktop-width")
                    + "</div><div class=\"space-y-2\">" + label("Height (px)", "desktop-height") + input("1080", "e.g., 1080", "number", "desktop-height") + "</div><div class=\"space-y-2\">"
                    + label("Refresh Rate (Hz)") + select("60", "Refresh rate") + "</div></div>" + "<div class=\"grid grid-cols-2 gap-4 items-center\"><div class=\"space-y-2\">"
                    + label("PPI (Pixels Per Inch)", "desktop-ppi") + input("110", "e.g., 110", "number", "desktop-ppi") + "</div><div class=\"flex items-center space-x-2 pt-6\">"
                    + switch_markup(false, "", "HiDPI Mode") + label("HiDPI Mode") + "</div></div>" + "<div class=\"flex justify-end gap-2 pt-4\">"
                    + button(default_button("bg-gray-600 hover:bg-gray-500"), "Cancel") + button(default_button("bg-violet-600 hover:bg-violet-500"), "Add Desktop")
                    + "</div>"));
    expect_markup(hub, "</div></div>" + form + "</div></div>");
}

TEST(Markup, a_desktop_card)
{
    HubFixture hub(glasses_with([](SimMachine&) { }));
    ASSERT_TRUE(hub.wait_for_text("Xreal (#1060) Connected"));
    ASSERT_TRUE(hub.click("Select: XREAL Air (1920x1080)"));
    ASSERT_TRUE(hub.wait_for_text("Desktops"));
    std::string const card = card_part("rounded-lg border bg-card text-card-foreground shadow-sm ", "border-violet-500 bg-violet-800/30",
        card_part("flex flex-col space-y-1.5 p-6 ", "pb-2",
            "<div class=\"flex justify-between items-center\">"
                + card_part("text-2xl font-semibold leading-none tracking-tight ", "text-violet-200 text-lg flex items-center gap-2",
                    switch_markup(true, "space-y-2", "Show Built-in Display in VuVuzev") + "Built-in Display")
                + "</div>")
            + card_part("p-6 pt-0 ", "space-y-4",
                "<div class=\"grid grid-cols-2 gap-4\"><div class=\"space-y-2\">" + label("Resolution") + select("1080p", "Resolution of Built-in Display") + "</div><div class=\"space-y-2\">"
                    + label("Fps") + select("60", "Fps of Built-in Display") + "</div></div>"));
    expect_markup(hub, card);
}
