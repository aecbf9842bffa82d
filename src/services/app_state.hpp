#pragma once

// AppState: the pages' shared view of the displays, a plain value made of reactive parts. Copies
// share the parts. `rendering_windows` follows `monitors` and `selected_monitor` by itself; write
// only the other parts.
//
// UI thread only.

#include <platform/platform.hpp>

#include <common_zox/rendering_window.hpp>
#include <ui/signal.hpp>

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

    // Empty monitors, no link state, the add-desktop form hidden.
    static AppState create(zo::ui::Signal<std::optional<common_zox::RenderingWindow>> selected_monitor);

    // Rebuilds `monitors` from the system, keeping each display's choices and marking the display
    // `virtual_display_id` (the one just added, if any) as virtual; then clears a selected monitor
    // that is no longer listed, which also clears the saved one.
    void load_monitors(platform::Displays&, std::optional<uint32_t> virtual_display_id = std::nullopt) const;

private:
    AppState() = default;

    struct Derivation;
    std::shared_ptr<Derivation> m_derivation;
};

}
