#include <displays/layout.hpp>
#include <displays/rendering_window_utils.hpp>

#include <gtest/gtest.h>

#include <variant>

using namespace zelo_orbyx;
using namespace zelo_orbyx::displays;
using common_zox::Fps;
using common_zox::RenderingWindow;
using common_zox::Resolution;
using virtual_display::VirtualDisplayConfig;

namespace {

DesktopChoices const defaults {};
DesktopChoices const hidden_captured { .enabled = false, .capture_resolution = Resolution::Captured, .capture_fps = Fps::F90 };
DesktopChoices const shown_4k { .enabled = true, .capture_resolution = Resolution::R2160p, .capture_fps = Fps::F30 };

VirtualDisplayConfig const desk { .width = 2560, .height = 1440, .ppi = 110, .hi_dpi = true, .refresh_rate = 60, .name = "Desk" };

RenderingWindow record(uint32_t id)
{
    RenderingWindow window;
    window.id = id;
    window.name = "Display " + std::to_string(id);
    window.width = 1920;
    window.height = 1080;
    return window;
}

// What the monitor list goes through in the hub, one step at a time.
struct List {
    std::vector<uint32_t> ids;
    // The display just added by the form, as load_monitors is told.
    std::optional<uint32_t> added_virtual {};
};
struct Change {
    uint32_t id;
    DesktopChoices choices;
};
// The hub ends and starts again: the layout goes through its file, the list starts empty.
struct Restart { };
// The first remembered desktop on its way arrives as this display.
struct Made {
    uint32_t id;
};
using Step = std::variant<List, Change, Restart, Made>;

struct Playback {
    Layout layout;
    std::vector<RenderingWindow> monitors;
    std::vector<uint32_t> restored;

    void play(Step const& step)
    {
        if (auto const* list = std::get_if<List>(&step)) {
            std::vector<RenderingWindow> fresh;
            for (auto id : list->ids)
                fresh.push_back(record(id));
            auto merged = merge_monitors(monitors, std::move(fresh), list->added_virtual);
            restored.clear();
            for (auto const& window : apply_layout(merged, monitors, layout))
                restored.push_back(window.id);
            monitors = std::move(merged);
        } else if (auto const* change = std::get_if<Change>(&step)) {
            for (auto& window : monitors) {
                if (window.id == change->id) {
                    change->choices.apply_to(window.properties);
                    remember_choices(layout, window);
                }
            }
        } else if (std::holds_alternative<Restart>(step)) {
            auto read = layout_from_json(layout_to_json(layout));
            ASSERT_TRUE(read.ok()) << read.error().message;
            layout = std::move(*read);
            monitors.clear();
            mark_desktops_to_make(layout, monitors);
        } else if (auto const* made = std::get_if<Made>(&step)) {
            mark_desktops_to_make(layout, monitors);
            auto const config = next_desktop_to_make(layout);
            ASSERT_TRUE(config);
            ASSERT_TRUE(desktop_made(layout, *config, made->id));
        }
    }

    std::optional<DesktopChoices> shown(uint32_t id) const
    {
        for (auto const& window : monitors) {
            if (window.id == id)
                return DesktopChoices::of(window.properties);
        }
        return std::nullopt;
    }
    bool is_virtual(uint32_t id) const
    {
        for (auto const& window : monitors) {
            if (window.id == id)
                return window.properties.is_virtual;
        }
        return false;
    }
};

Layout with_desk(DesktopChoices choices)
{
    Layout layout;
    layout.virtual_desktops.push_back({ .config = desk, .choices = choices, .display_id = std::nullopt, .on_its_way = false });
    return layout;
}

}

TEST(Layout, choices_follow_each_display_across_refreshes_restarts_and_absences)
{
    struct Case {
        char const* name;
        Layout start;
        std::vector<Step> steps;
        // The choices each display shows after the last step.
        std::map<uint32_t, DesktopChoices> shown;
        // The displays the last listing gave remembered choices to, being new to the list.
        std::vector<uint32_t> restored;
        std::vector<uint32_t> virtual_ids {};
        // The ids remembered as displays of their own at the end.
        std::vector<uint32_t> remembered {};
    } const cases[] = {
        { "a refresh keeps a card's choices",
            {}, { List { { 1, 2 } }, Change { 1, hidden_captured }, List { { 1, 2 } } },
            { { 1, hidden_captured }, { 2, defaults } }, {}, {}, { 1 } },
        { "glasses unplugged and plugged again get their choices back",
            {}, { List { { 1, 2 } }, Change { 2, shown_4k }, List { { 1 } }, List { { 1, 2 } } },
            { { 1, defaults }, { 2, shown_4k } }, { 2 }, {}, { 2 } },
        { "a restart gives every display its remembered choices",
            {}, { List { { 1, 2 } }, Change { 1, hidden_captured }, Change { 2, shown_4k }, Restart {}, List { { 1, 2, 3 } } },
            { { 1, hidden_captured }, { 2, shown_4k }, { 3, defaults } }, { 1, 2 }, {}, { 1, 2 } },
        { "a display away over a restart gets its choices when it is back",
            {}, { List { { 1, 2 } }, Change { 2, hidden_captured }, Restart {}, List { { 1 } }, List { { 1, 2 } } },
            { { 1, defaults }, { 2, hidden_captured } }, { 2 }, {}, { 2 } },
        { "the last choice is the one remembered",
            {}, { List { { 1 } }, Change { 1, hidden_captured }, Change { 1, shown_4k }, Restart {}, List { { 1 } } },
            { { 1, shown_4k } }, { 1 }, {}, { 1 } },
        { "a virtual desktop made again takes its own choices under its new id",
            with_desk(hidden_captured), { List { { 1 } }, Made { 9 }, List { { 1, 9 }, 9 } },
            { { 1, defaults }, { 9, hidden_captured } }, { 9 }, { 9 } },
        { "its card's changes stay with the desktop, not with its id",
            with_desk(defaults), { List { { 1 } }, Made { 9 }, List { { 1, 9 }, 9 }, Change { 9, shown_4k }, Restart {}, List { { 1 } }, Made { 4 }, List { { 1, 4 } } },
            { { 1, defaults }, { 4, shown_4k } }, { 4 }, { 4 } },
        // A display seen before may have had the id the new virtual display gets now.
        { "a virtual display never takes the choices of a display that had its id",
            [] { Layout layout = with_desk(defaults); layout.displays[5] = hidden_captured; return layout; }(),
            { List { { 1 } }, Made { 5 }, List { { 1, 5 }, 5 } },
            { { 1, defaults }, { 5, defaults } }, { 5 }, { 5 }, { 5 } },
        { "a virtual display the layout does not hold is not remembered by id",
            {}, { List { { 1, 7 }, 7 }, Change { 7, hidden_captured }, List { { 1, 7 } } },
            { { 1, defaults }, { 7, hidden_captured } }, {}, { 7 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Playback run { .layout = c.start, .monitors = {}, .restored = {} };
        for (auto const& step : c.steps)
            run.play(step);
        ASSERT_EQ(run.monitors.size(), c.shown.size());
        for (auto const& [id, choices] : c.shown) {
            EXPECT_EQ(run.shown(id), choices) << "display " << id;
            bool const expect_virtual = std::find(c.virtual_ids.begin(), c.virtual_ids.end(), id) != c.virtual_ids.end();
            EXPECT_EQ(run.is_virtual(id), expect_virtual) << "display " << id;
        }
        EXPECT_EQ(run.restored, c.restored);
        std::vector<uint32_t> remembered;
        for (auto const& [id, choices] : run.layout.displays)
            remembered.push_back(id);
        EXPECT_EQ(remembered, c.remembered);
    }
}

TEST(Layout, the_file_holds_the_choices_and_the_desktops_and_nothing_of_this_run)
{
    Layout layout = with_desk(shown_4k);
    layout.virtual_desktops[0].display_id = 9;
    layout.virtual_desktops[0].on_its_way = true;
    layout.displays[1] = hidden_captured;
    EXPECT_EQ(layout_to_json(layout), R"({
  "displays": [
    {
      "id": 1,
      "enabled": false,
      "capture_resolution": "Captured",
      "capture_fps": "F90"
    }
  ],
  "virtual_desktops": [
    {
      "name": "Desk",
      "width": 2560,
      "height": 1440,
      "refresh_rate": 60,
      "ppi": 110,
      "hi_dpi": true,
      "enabled": true,
      "capture_resolution": "R2160p",
      "capture_fps": "F30"
    }
  ]
}
)");
    auto const read = layout_from_json(layout_to_json(layout));
    ASSERT_TRUE(read.ok()) << read.error().message;
    Layout expected = layout;
    expected.virtual_desktops[0].display_id.reset();
    expected.virtual_desktops[0].on_its_way = false;
    EXPECT_EQ(*read, expected);

    // What a later version may add is passed over; an empty object is the defaults.
    auto const later = layout_from_json(R"({"version": 2, "displays": [{"id": 3, "enabled": true, "capture_resolution": "R480p", "capture_fps": "F120", "x": 1}]})");
    ASSERT_TRUE(later.ok()) << later.error().message;
    EXPECT_EQ(later->displays.at(3), (DesktopChoices { .enabled = true, .capture_resolution = Resolution::R480p, .capture_fps = Fps::F120 }));
    EXPECT_EQ(layout_from_json("{}").value(), Layout {});
}

TEST(Layout, a_file_that_does_not_read_says_why)
{
    std::string const desktop_members = R"("name": "Desk", "width": 1920, "height": 1080, "refresh_rate": 60, "ppi": 110, "hi_dpi": false, "enabled": true, "capture_resolution": "R1080p", "capture_fps": "F60")";
    struct {
        std::string text;
        std::string_view reason;
    } const cases[] = {
        { "", "it is not valid JSON (at byte 1)" },
        { R"({"displays": [)", "it is not valid JSON (at byte 15)" },
        { std::string("{}\0", 3), "it is not valid JSON (at byte 3)" },
        { "[]", "it is not a JSON object" },
        { R"({"displays": {}})", "\"displays\" is not a list" },
        { R"({"displays": [1]})", "display 1 is not a JSON object" },
        { R"({"displays": [{"enabled": true, "capture_resolution": "R1080p", "capture_fps": "F60"}]})", "display 1 has no \"id\"" },
        { R"({"displays": [{"id": -1, "enabled": true, "capture_resolution": "R1080p", "capture_fps": "F60"}]})",
            "display 1: \"id\" must be a whole number from 0 to 4294967295" },
        { R"({"displays": [{"id": 4294967296, "enabled": true, "capture_resolution": "R1080p", "capture_fps": "F60"}]})",
            "display 1: \"id\" must be a whole number from 0 to 4294967295" },
        { R"({"displays": [{"id": 1, "enabled": "yes", "capture_resolution": "R1080p", "capture_fps": "F60"}]})",
            "display 1: \"enabled\" must be true or false" },
        { R"({"displays": [{"id": 1, "enabled": true, "capture_resolution": "1080p", "capture_fps": "F60"}]})",
            "display 1: \"capture_resolution\" has no choice named \"1080p\"" },
        { R"({"displays": [{"id": 1, "enabled": true, "capture_resolution": "R1080p", "capture_fps": 60}]})", "display 1: \"capture_fps\" must be a text" },
        { R"({"displays": [{"id": 1, "enabled": true, "capture_resolution": "R1080p", "capture_fps": "F60"}, {"id": 1, "enabled": false, "capture_resolution": "R1080p", "capture_fps": "F60"}]})",
            "display 2 repeats the id 1" },
        { R"({"virtual_desktops": [{)" + desktop_members + R"(}, {"name": "Other"}]})", "virtual desktop 2 has no \"width\"" },
        { R"({"virtual_desktops": [{"width": 1920.5, )" + desktop_members.substr(desktop_members.find("\"height\"")) + "}]}",
            "virtual desktop 1 has no \"name\"" },
        { R"({"virtual_desktops": [{"name": "Desk", "width": 1920.5, "height": 1080, "refresh_rate": 60, "ppi": 110, "hi_dpi": false, "enabled": true, "capture_resolution": "R1080p", "capture_fps": "F60"}]})",
            "virtual desktop 1: \"width\" must be a whole number from 0 to 4294967295" },
        { R"({"virtual_desktops": [{"name": "Desk", "width": 0, "height": 1080, "refresh_rate": 60, "ppi": 110, "hi_dpi": false, "enabled": true, "capture_resolution": "R1080p", "capture_fps": "F60"}]})",
            "virtual desktop 1 is beyond what a display can be" },
    };
    std::string const without_name = desktop_members.substr(desktop_members.find("\"width\""));
    for (std::string const name : { std::string(R"(De\u0000sk)"), std::string(R"(\u001b[2J)"), std::string(), std::string(100000, 'D') }) {
        auto const text = R"({"virtual_desktops": [{"name": ")" + name + "\", " + without_name + "}]}";
        auto const read = layout_from_json(text);
        ASSERT_FALSE(read.ok()) << name.substr(0, 40);
        EXPECT_EQ(read.error().message, "virtual desktop 1: \"name\" must be 1 to 64 characters with no control character");
    }
    for (auto const& c : cases) {
        auto const read = layout_from_json(c.text);
        ASSERT_FALSE(read.ok()) << c.text;
        EXPECT_EQ(read.error().message, c.reason) << c.text;
    }
}

TEST(Layout, desktops_are_made_once_each_and_one_forgotten_meanwhile_is_not_taken_back)
{
    Layout layout = with_desk(hidden_captured);
    layout.virtual_desktops.push_back({ .config = desk, .choices = shown_4k, .display_id = std::nullopt, .on_its_way = false });
    std::vector<RenderingWindow> const listed { record(1) };
    EXPECT_EQ(mark_desktops_to_make(layout, listed), 2u);
    // A second start while they are on their way makes nothing more.
    EXPECT_EQ(mark_desktops_to_make(layout, listed), 0u);

    ASSERT_EQ(next_desktop_to_make(layout), desk);
    ASSERT_TRUE(desktop_made(layout, desk, 8));
    // The second could not be made: it waits for the next time without being on its way.
    ASSERT_EQ(next_desktop_to_make(layout), desk);
    ASSERT_TRUE(desktop_made(layout, desk, std::nullopt));
    EXPECT_EQ(next_desktop_to_make(layout), std::nullopt);
    EXPECT_EQ(layout.virtual_desktops[0].display_id, 8u);
    EXPECT_EQ(layout.virtual_desktops[0].choices, hidden_captured);

    // Display 8 is listed; the other is made again next time.
    std::vector<RenderingWindow> const with_desk_listed { record(1), record(8) };
    EXPECT_EQ(mark_desktops_to_make(layout, with_desk_listed), 1u);
    layout = {};
    EXPECT_FALSE(desktop_made(layout, desk, 11));

    Layout removed = with_desk(defaults);
    removed.virtual_desktops[0].display_id = 8;
    EXPECT_FALSE(forget_virtual_desktop(removed, 9));
    EXPECT_TRUE(forget_virtual_desktop(removed, 8));
    EXPECT_TRUE(removed.virtual_desktops.empty());
}
