#pragma once

// The layout the hub remembers between runs: the user's choices on each desktop card, by display
// id, and the virtual desktops the user added, each with the choices of its card. A virtual desktop
// gets a new display id whenever it is made again, so it is remembered by what it was made from,
// and its card's choices travel with it rather than with an id.
//
// Plain values and pure functions; any thread.

#include <common_zox/fps.hpp>
#include <common_zox/rendering_window.hpp>
#include <common_zox/resolution.hpp>
#include <virtual_display/virtual_display_config.hpp>

#include <zo/result.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelo_orbyx::displays {

// What a desktop card lets the user choose.
struct DesktopChoices {
    bool enabled { true };
    common_zox::Resolution capture_resolution { common_zox::Resolution::R1080p };
    common_zox::Fps capture_fps { common_zox::Fps::F60 };

    static DesktopChoices of(common_zox::RenderingWindowProperties const&);
    // Into a record's properties; whether the display is virtual is not a choice and stays.
    void apply_to(common_zox::RenderingWindowProperties&) const;

    friend bool operator==(DesktopChoices const&, DesktopChoices const&) = default;
};

struct RememberedDesktop {
    virtual_display::VirtualDisplayConfig config;
    DesktopChoices choices;
    // This run only, never saved: the display made for it, once it is made.
    std::optional<uint32_t> display_id;
    // This run only: being made right now, so that nobody starts to make it a second time.
    bool on_its_way { false };

    friend bool operator==(RememberedDesktop const&, RememberedDesktop const&) = default;
};

struct Layout {
    std::map<uint32_t, DesktopChoices> displays;
    std::vector<RememberedDesktop> virtual_desktops;

    friend bool operator==(Layout const&, Layout const&) = default;
};

inline constexpr std::string_view layout_file_name = "layout.json";

// The file's text: a JSON object with "displays" and "virtual_desktops", indented, without what
// only this run knows.
std::string layout_to_json(Layout const&);

// The file's text read back. An absent member is an empty list and unknown members are ignored; what
// is wrong otherwise is said in words: not JSON, a member or an entry of the wrong type, a choice
// that is no variant name, a virtual desktop beyond what a display can be, a display listed twice.
[[nodiscard]] zo::Result<Layout> layout_from_json(std::string_view text);

// The remembered choices for the display `id`: a virtual desktop's, when it is the display made for
// one in this run, else the display's own. None for a display the layout does not know, and for a
// virtual display made for no remembered desktop.
std::optional<DesktopChoices> choices_for(Layout const&, common_zox::RenderingWindow const&);

// Puts the remembered choices into the freshly merged monitor list, and marks the displays made for
// remembered desktops as virtual. Returns the records that took remembered choices and were not in
// `previous` (a display seen for the first time, or back after it was gone), as they now are.
std::vector<common_zox::RenderingWindow> apply_layout(
    std::vector<common_zox::RenderingWindow>& monitors, std::vector<common_zox::RenderingWindow> const& previous, Layout const&);

// Remembers the choices of `record`, as a card applied them: under its virtual desktop when it is one
// made for a remembered desktop, else under its id. A virtual display that the layout does not hold
// (it was forgotten by a reset) is not remembered.
void remember_choices(Layout&, common_zox::RenderingWindow const& record);

// A virtual desktop just made for `config`, as the display `display_id`, with the choices it shows.
void remember_virtual_desktop(Layout&, virtual_display::VirtualDisplayConfig config, uint32_t display_id, DesktopChoices);

// Forgets the virtual desktop made as `display_id`; false when the layout holds none.
bool forget_virtual_desktop(Layout&, uint32_t display_id);

// Marks every remembered desktop that has no display among `monitors` and none on its way as on its
// way; how many were marked.
size_t mark_desktops_to_make(Layout&, std::vector<common_zox::RenderingWindow> const& monitors);

// What the first desktop on its way is to be made from.
std::optional<virtual_display::VirtualDisplayConfig> next_desktop_to_make(Layout const&);

// How many remembered desktops are on their way.
size_t desktops_on_their_way(Layout const&);

// The first desktop on its way with `config` has arrived as `display_id`, or could not be made
// (none). False when no such desktop is remembered any more (a reset forgot it meanwhile).
bool desktop_made(Layout&, virtual_display::VirtualDisplayConfig const& config, std::optional<uint32_t> display_id);

}
