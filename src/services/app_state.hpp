#pragma once

// AppState: the pages' shared view of the displays, a plain value made of reactive parts. Copies
// share the parts. `rendering_windows` follows `monitors` and `selected_monitor` by itself; write
// only the other parts.
//
// UI thread only.

#include <displays/layout.hpp>
#include <platform/platform.hpp>
#include <services/layout_file.hpp>

#include <common_zox/rendering_window.hpp>
#include <ui/signal.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zelo_orbyx::services {

struct AppState {
    // The settings entry "selected_monitor", bound by the root.
    zo::ui::Signal<std::optional<common_zox::RenderingWindow>> selected_monitor;
    // Every display of the last refresh, with the user's choices in their properties.
    zo::ui::Signal<std::vector<common_zox::RenderingWindow>> monitors;
    // Derived: every monitor but the selected one, in list order; the renderer's other displays.
    zo::ui::Signal<std::vector<common_zox::RenderingWindow>> rendering_windows;
    // The AR space's link as the pages see it: unknown while a start is pending.
    zo::ui::Signal<std::optional<bool>> ar_space_state;
    zo::ui::Signal<bool> show_add_desktop;
    // The choices and virtual desktops remembered between runs. Change it only through the members
    // below, which write the layout file.
    zo::ui::Signal<displays::Layout> layout;

    // Empty monitors, no link state, the add-desktop form hidden, and the layout `layout_file` holds
    // (none without a file).
    static AppState create(zo::ui::Signal<std::optional<common_zox::RenderingWindow>> selected_monitor, LayoutFile layout_file = {});

    // Rebuilds `monitors` from the system, keeping each display's choices, giving a display the
    // choices the layout remembers for it, and marking the display `virtual_display_id` (the one just
    // added, if any) and those made for remembered desktops as virtual; then clears a selected
    // monitor that is no longer listed, which also clears the saved one. Returns the displays that
    // came into the list with remembered choices, for the renderer to be told of them.
    //
    // When the system cannot list its displays (its compositor killed, stopped or gone from the
    // bus), the last list and the selection stay as they are, the reason is logged once until a
    // listing succeeds again, and nothing is returned. The back end tells its display watchers when
    // the compositor answers again, and their refresh brings the list up to date.
    std::vector<common_zox::RenderingWindow> load_monitors(platform::Displays&, std::optional<uint32_t> virtual_display_id = std::nullopt) const;

    // Remembers the choices a card just applied to `record`.
    void remember_choices(common_zox::RenderingWindow const& record) const;
    // Remembers the virtual desktop just made from `config` as the display `display_id`, with the
    // default choices.
    void remember_virtual_desktop(virtual_display::VirtualDisplayConfig config, uint32_t display_id) const;
    // Forgets the virtual desktop whose display is `display_id`.
    void forget_virtual_desktop(uint32_t display_id) const;
    // Changes the layout in place and writes it, for the steps of making remembered desktops again.
    void change_layout(std::function<void(displays::Layout&)> const& change) const;
    // Forgets everything remembered and puts every display's choices back to the defaults (virtual
    // displays stay virtual). Returns the records whose choices changed, as they now are.
    std::vector<common_zox::RenderingWindow> reset_layout() const;

private:
    AppState() = default;

    struct Derivation;
    std::shared_ptr<Derivation> m_derivation;
    LayoutFile m_layout_file;
};

}
