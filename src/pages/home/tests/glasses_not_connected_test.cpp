/*
 * Renders the page shown without connected glasses by itself, with no hub or machine behind it,
 * and compares its whole markup. Each case passes devices and callbacks as properties, checks the
 * markup with the ids taken out, then clicks and looks at what the callbacks recorded. The
 * recording variables are declared before the renderer because the callbacks refer to them. Any
 * change to a class or a text on the page has to be made in the expected strings too.
 */
#include "pages/home/glasses_not_connected.hpp"
#include "tests/page_html.hpp"

#include <ui/testing.hpp>

#include <gtest/gtest.h>

using namespace zelo_orbyx;
using namespace zelo_orbyx::pages::home;
using namespace zelo_orbyx::pages::testing;
using namespace zo::ui;
using zo::ui::testing::TestRenderer;

namespace {

// Every device gets the same model and ids, so only the id and name given here tell two of them
// apart.
models::ArDevice device(std::string id, std::string name) { return { .id = std::move(id), .name = std::move(name), .model = ar_drivers::ArDeviceType::Xreal, .vendor_id = 13101, .product_id = 1060 }; }

// Holds the start common to all three pages. Its outer div is left open, and each expected string
// closes it at the end.
std::string const pulse = "<div class=\"flex flex-col items-center justify-center p-10 space-y-4\"><div class=\"animate-pulse\">"
    + svg("glasses", "h-20 w-20 text-violet-300") + "</div>";

}

TEST(GlassesNotConnected, without_devices_shows_the_waiting_line_and_refresh)
{
    int refreshes = 0;
    TestRenderer ui(component(GlassesNotConnected, { .on_refresh = [&] { ++refreshes; } }));
    EXPECT_EQ(without_ids(ui.html()),
        pulse + "<p class=\"text-violet-200 text-lg\">Waiting for smart glasses to connect...</p><button class=\""
            + default_button("bg-violet-600 hover:bg-violet-500 text-white") + "\" data-zo-click>Refresh</button></div>");
    // The click comes after the markup check, so the comparison sees the page before any callback
    // has run.
    EXPECT_TRUE(ui.click_text("Refresh"));
    EXPECT_EQ(refreshes, 1);
}

TEST(GlassesNotConnected, lists_each_device_with_a_connect_button_that_selects_it)
{
    std::vector<std::optional<models::ArDevice>> chosen;
    // A device name is outside text: it must come out as text, never as markup.
    auto const devices = std::vector { device("DeviceId(1)", "Xreal (#1060)"), device("DeviceId(2)", "<b>Odd</b> & \"name\"") };
    TestRenderer ui(component(GlassesNotConnected, { .devices = devices, .on_select_device = [&](std::optional<models::ArDevice> d) { chosen.push_back(d); } }));
    std::string const row_button = "<button class=\"" + default_button("bg-violet-600 hover:bg-violet-500 text-white") + "\" data-zo-click>Connect</button>";
    EXPECT_EQ(without_ids(ui.html()),
        pulse + "<p class=\"text-violet-200 text-lg font-semibold mb-3\">Select a device to connect:</p>"
            + "<div class=\"flex items-center gap-3\"><p class=\"text-violet-200 text-lg\">Xreal (#1060)</p>" + row_button + "</div>"
            + "<div class=\"flex items-center gap-3\"><p class=\"text-violet-200 text-lg\">&lt;b&gt;Odd&lt;/b&gt; &amp; &quot;name&quot;</p>" + row_button
            + "</div></div>");
    auto buttons = ui.find_all_by_text("Connect");
    ASSERT_EQ(buttons.size(), 2u);
    // Clicked in reverse order, so the result is devices[1] and then devices[0]. A page that gave
    // every button the same device, or used the order of the clicks, would fail.
    EXPECT_TRUE(ui.click(buttons[1]));
    EXPECT_TRUE(ui.click(buttons[0]));
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0], devices[1]);
    EXPECT_EQ(chosen[1], devices[0]);
}

TEST(GlassesNotConnected, offers_each_unrecognised_device_as_its_makers_glasses_with_the_ids_to_report)
{
    // The ids are written in hexadecimal as the page prints them: four digits with the leading
    // zero kept, so 0x0439 and not 0x439.
    models::UsbDeviceInfo const usb { .registry_id = 7, .vendor_id = 0x3318, .product_id = 0x0439, .product_string = "XREAL New" };
    models::UnrecognisedDevice const unrecognised { .usb = usb, .maker = ar_drivers::ArDeviceType::Xreal };
    std::vector<models::UnrecognisedDevice> used;
    TestRenderer ui(component(GlassesNotConnected,
        { .unrecognised = { unrecognised }, .on_use_as_maker_glasses = [&](models::UnrecognisedDevice d) { used.push_back(d); } }));
    // The waiting line and "Refresh" stay: nothing is connected until the user says so.
    EXPECT_EQ(without_ids(ui.html()),
        pulse + "<p class=\"text-violet-200 text-lg\">Waiting for smart glasses to connect...</p><button class=\""
            + default_button("bg-violet-600 hover:bg-violet-500 text-white") + "\" data-zo-click>Refresh</button>"
            + "<div class=\"flex flex-col items-center space-y-2\"><div class=\"flex items-center gap-3\">"
            + "<p class=\"text-violet-200 text-lg\">Unrecognised Xreal glasses (product 0x0439)</p><button class=\""
            + default_button("bg-violet-600 hover:bg-violet-500 text-white") + "\" data-zo-click>Use as Xreal glasses</button></div>"
            + "<p class=\"text-violet-300 text-sm\">Report vendor 0x3318, product 0x0439 through Contact Us so that it is recognised, or add "
              "these ids to devices.json in the settings folder.</p></div></div>");
    EXPECT_TRUE(ui.click_text("Use as Xreal glasses"));
    // The callback gets the whole record, with the USB facts and the maker, and not just a name.
    EXPECT_EQ(used, std::vector { unrecognised });
}
