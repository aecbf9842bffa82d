#include <platform/back_end.hpp>
#include <platform/platform.hpp>
#include <platform/sim/sim_platform.hpp>

#include <runtime/background.hpp>
#include <runtime/manual_executor.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>

using namespace zelo_orbyx::platform;

namespace {

// Without a screen the display keeps its size, rotation and rate but has no name of its own, which
// is the case that falls back to the unknown name.
DisplayFacts facts(uint32_t id, bool with_screen)
{
    DisplayFacts display;
    display.id = id;
    display.points_wide = 1920;
    display.points_high = 1080;
    if (with_screen)
        display.screen = DisplayFacts::Screen { .scale_factor = 2.0, .localized_name = "Studio" };
    display.rotation = 90;
    display.refresh_rate = 59.94f;
    display.is_main = true;
    return display;
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnvironment {
public:
    // A null value removes the variable for the scope, which differs from setting it to an empty
    // text.
    ScopedEnvironment(char const* name, char const* value)
        : m_name(name)
    {
        // The old text is copied because the pointer getenv returns may stop being valid once the
        // variable is changed. If the variable was not set, m_old stays empty and the destructor
        // removes it again.
        if (char const* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Nested scopes on the same variable unwind in reverse order, so each one puts back what it
    // found.
    ~ScopedEnvironment()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    char const* m_name;
    std::optional<std::string> m_old;
};

// A back end's listing as given, or its failure, counting how often it was asked.
class ListedDisplays final : public Displays {
public:
    ListedDisplays(std::string_view back_end, zo::Result<std::vector<DisplayFacts>> listing)
        : Displays(back_end)
        , m_listing(std::move(listing))
    {
    }
    zo::Result<std::vector<DisplayFacts>> active_displays() override
    {
        ++asked;
        return m_listing;
    }
    zo::Result<Registration> watch_changes(std::function<void()>) override { return zo::make_error("test: no watch"); }

    int asked { 0 };

private:
    zo::Result<std::vector<DisplayFacts>> m_listing;
};

DisplayFacts placed(uint32_t id, double x, double y)
{
    auto display = facts(id, false);
    display.origin_x = x;
    display.origin_y = y;
    return display;
}

}

TEST(Displays, lookups_ask_a_fresh_listing_and_name_the_back_end_or_pass_its_failure_on)
{
    std::vector<DisplayFacts> const side_by_side { placed(3, 0, 0), placed(7, 1920, 0), placed(9, 1000, 500) };
    for (std::string_view back_end : { "x11", "gnome", "kde", "wayland", "sim" }) {
        ListedDisplays displays(back_end, side_by_side);
        auto const found = displays.display(7);
        ASSERT_TRUE(found.ok()) << back_end;
        EXPECT_EQ(*found, side_by_side[1]) << back_end;
        auto const missing = displays.display(4);
        ASSERT_FALSE(missing.ok()) << back_end;
        EXPECT_EQ(missing.error().message, fmt::format("{}: there is no display 4", back_end));
        auto const held = displays.displays_with_point(1920, 600);
        ASSERT_TRUE(held.ok()) << back_end;
        EXPECT_EQ(*held, (std::vector<uint32_t> { 7, 9 })) << back_end;
        EXPECT_EQ(displays.asked, 3) << back_end;
    }
    ListedDisplays failing("kde", zo::make_error("kde: KWin is away"));
    auto const by_id = failing.display(3);
    auto const by_point = failing.displays_with_point(0, 0);
    ASSERT_FALSE(by_id.ok());
    ASSERT_FALSE(by_point.ok());
    EXPECT_EQ(by_id.error().message, "kde: KWin is away");
    EXPECT_EQ(by_point.error().message, "kde: KWin is away");
}

TEST(DisplayInfo, names_come_from_the_id_and_the_screen_or_say_unknown)
{
    auto const with_screen = display_info(facts(5, true));
    EXPECT_EQ(with_screen.id, 5u);
    EXPECT_EQ(with_screen.name, "Display 5");
    EXPECT_EQ(with_screen.friendly_name, "Studio");
    EXPECT_EQ(with_screen.rotation, 90.0f);
    EXPECT_EQ(with_screen.frequency, 59.94f);
    EXPECT_TRUE(with_screen.is_primary);
    // The id is still part of the fallback name, so two displays without a screen can be told
    // apart.
    EXPECT_EQ(display_info(facts(5, false)).friendly_name, "Unknown Display 5");
}

TEST(Opener, only_http_and_https_addresses_reach_the_system_and_a_refusal_says_why)
{
    constexpr std::string_view scheme = "Not an http or https address";
    constexpr std::string_view characters = "Not a valid address: it holds a space or a control character";
    constexpr std::string_view host = "Not a valid address: it names no host";
    struct {
        std::string_view url;
        // Empty when the address opens.
        std::string_view refusal;
    } const cases[] = {
        { "https://zelo.example/download?v=1.0.0", {} },
        { "HTTP://zelo.example", {} },
        { "http://127.0.0.1:8080/", {} },
        { "-a Calculator", scheme },
        { "-aCalculator", scheme },
        { "file:///etc/passwd", scheme },
        { "javascript:alert(1)", scheme },
        { "x-apple.systempreferences:com.apple.Displays-Settings.extension", scheme },
        { "https://", host },
        { "https:///etc/passwd", host },
        { "https://zelo.example/a b", characters },
        { "https://example.invalid/a b?c=\"d\"&e=<f>", characters },
        { "https://zelo.example/\n--args", characters },
        { "", scheme },
    };
    zo::runtime::ManualExecutor ui;
    auto machine = sim::SimMachine::create(ui);
    // One machine object serves as every facility: it is the Opener here and the Tray, Dialogs and
    // HotKeys in the next test.
    Opener& opener = *machine;
    std::vector<std::string> expected;
    for (auto const& c : cases) {
        // The free function and the facility must agree on each address.
        EXPECT_EQ(is_openable_url(c.url), c.refusal.empty()) << c.url;
        auto opened = opener.open_url(c.url);
        EXPECT_EQ(opened.ok(), c.refusal.empty()) << c.url;
        if (opened)
            expected.emplace_back(c.url);
        else
            EXPECT_EQ(opened.error().message, fmt::format("{}: \"{}\"", c.refusal, c.url));
    }
    EXPECT_EQ(machine->opened_urls(), expected);
}

TEST(SharedChecks, refuse_malformed_icons_dialogs_and_hot_keys_before_the_back_end)
{
    zo::runtime::ManualExecutor ui;
    auto machine = sim::SimMachine::create(ui);
    Tray& tray = *machine;
    // 2 by 2 pixels at four bytes each need 16 bytes, so 15 is one short.
    EXPECT_FALSE(tray.create_icon(TrayIcon { 2, 2, std::vector<uint8_t>(15) }).ok());
    // Zero bytes do match a size of 0 by 0, so an empty icon has to be refused for its size and
    // not for its length.
    EXPECT_FALSE(tray.create_icon(TrayIcon { 0, 0, {} }).ok());
    // The machine holds no icon, so neither refusal got as far as the back end.
    EXPECT_FALSE(machine->tray_icon().has_value());
    EXPECT_TRUE(tray.create_icon(TrayIcon { 2, 2, std::vector<uint8_t>(16) }).ok());
    ASSERT_TRUE(machine->tray_icon().has_value());
    EXPECT_EQ(machine->tray_icon()->width, 2u);

    Dialogs& dialogs = *machine;
    EXPECT_FALSE(dialogs.show(MessageDialog { "Title", "Text", DialogLevel::Info, {} }, [](DialogAnswer) { }).ok());
    EXPECT_TRUE(machine->dialogs_shown().empty());

    HotKeys& hot_keys = *machine;
    EXPECT_FALSE(hot_keys.register_hot_key(HotKey { 1, 0x1b }, [](HotKeyState) { }).ok());
    // The combination is a good one; it is the missing handler that gets it refused.
    EXPECT_FALSE(hot_keys.register_hot_key(control_e, nullptr).ok());
    EXPECT_TRUE(machine->registered_hot_keys().empty());
}

TEST(HotKeyText, round_trips_and_refuses_what_is_not_a_combination)
{
    EXPECT_EQ(to_string(control_e), "Control+E");
    EXPECT_EQ(parse_hot_key("Control+E"), control_e);
    // The letter may be in either case and gives the same key, but it is written back as a
    // capital.
    EXPECT_EQ(parse_hot_key("Control+e"), control_e);
    // Modifiers are read in any order and written in a fixed one, so equal combinations have equal
    // text.
    auto const all = parse_hot_key("Super+Alt+Shift+Control+7");
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(to_string(*all), "Control+Shift+Alt+Super+7");
    // In turn: an unknown modifier name, no key, two characters as the key, no text at all, an
    // empty modifier, and a key that is punctuation.
    for (std::string_view bad : { "Ctrl+E", "Control+", "Control+EE", "", "+E", "Control+-" })
        EXPECT_FALSE(parse_hot_key(bad).has_value()) << bad;
}

TEST(CreatePlatform, picks_the_simulator_only_when_asked_and_refuses_a_machine_without_a_session)
{
    zo::runtime::ManualExecutor ui;
    zo::runtime::BackgroundRuntime background(1);
    // These stay cleared for the whole test, so settings in the tester's own environment cannot
    // change the simulated world.
    ScopedEnvironment no_world("ZELO_ORBYX_SIM_WORLD", nullptr);
    ScopedEnvironment no_control("ZELO_ORBYX_SIM_CONTROL", nullptr);
    // Leaving the choice unset and asking for linux must end the same way. The cast gives both
    // entries one type, which the braced list needs.
    for (char const* native : { static_cast<char const*>(nullptr), "linux" }) {
        // Without a desktop session no system back end has anything to work with, and the choice says so.
        ScopedEnvironment chosen("ZELO_ORBYX_PLATFORM", native);
        ScopedEnvironment no_x("DISPLAY", nullptr);
        ScopedEnvironment no_wayland("WAYLAND_DISPLAY", nullptr);
        ScopedEnvironment no_session("XDG_SESSION_TYPE", nullptr);
        auto platform = create_platform(ui, background);
        ASSERT_FALSE(platform.ok());
        EXPECT_EQ(platform.error().message,
            "No desktop session: neither DISPLAY nor WAYLAND_DISPLAY is set; set ZELO_ORBYX_PLATFORM=sim to run the hub on the simulated machine");
    }
    {
        ScopedEnvironment unknown("ZELO_ORBYX_PLATFORM", "mac");
        auto platform = create_platform(ui, background);
        ASSERT_FALSE(platform.ok());
        // Only the start of the message is fixed; the text after it may change.
        EXPECT_TRUE(platform.error().message.starts_with("Unknown platform back end \"mac\" in ZELO_ORBYX_PLATFORM")) << platform.error().message;
    }
    {
        ScopedEnvironment sim("ZELO_ORBYX_PLATFORM", "sim");
        auto platform = create_platform(ui, background);
        ASSERT_TRUE(platform.ok());
        EXPECT_EQ(platform->name, "sim");
        ASSERT_TRUE(sim::machine_of(*platform));
        // The default world: one main display, both permissions granted.
        auto displays = platform->displays->active_displays();
        ASSERT_TRUE(displays.ok());
        ASSERT_EQ(displays->size(), 1u);
        EXPECT_TRUE(displays->front().is_main);
        EXPECT_TRUE(platform->permissions->screen_capture_preflight());
        EXPECT_TRUE(platform->permissions->accessibility_trusted());
    }
    {
        ScopedEnvironment sim("ZELO_ORBYX_PLATFORM", "sim");
        // A world file that cannot be read must fail the creation and not fall back to the default
        // world.
        ScopedEnvironment world("ZELO_ORBYX_SIM_WORLD", "/nonexistent/world.json");
        auto platform = create_platform(ui, background);
        ASSERT_FALSE(platform.ok());
        EXPECT_NE(platform.error().message.find("sim: cannot read the world file /nonexistent/world.json"), std::string::npos);
    }
}
