#pragma once

// The displays as records for the renderer, and the rules that keep the monitor list and the
// selected monitor current across refreshes.
//
// UI thread only where a Displays facility is used; the pure functions from any thread.

#include <displays/monitor_utils.hpp>

#include <common_zox/rendering_window.hpp>
#include <zo/result.hpp>

#include <optional>
#include <vector>

namespace zelo_orbyx::displays {

// The record of one monitor, built by CommonMonitorHandler with the display query for the monitor's
// own id; nothing when the display is gone by the time it is described.
std::optional<common_zox::RenderingWindow> get_rendering_window_from_handle(platform::Displays&, Monitor const&);

// One record per monitor that yields one, in the system's order; the system's error when it could
// not list its displays, which is not the same as having none.
[[nodiscard]] zo::Result<std::vector<common_zox::RenderingWindow>> get_rendering_windows(platform::Displays&);

// The refreshed monitor list: the fresh records in their order, each taking the properties of the
// first previous record with its id; with a virtual display id, the record of that id is marked
// virtual (a mark already there stays).
std::vector<common_zox::RenderingWindow> merge_monitors(std::vector<common_zox::RenderingWindow> const& previous,
    std::vector<common_zox::RenderingWindow> fresh, std::optional<uint32_t> virtual_display_id);

// Whether a selected monitor is still among the monitors (by id).
bool selection_still_present(std::optional<common_zox::RenderingWindow> const& selected,
    std::vector<common_zox::RenderingWindow> const& monitors);

// The renderer's other displays: every monitor when nothing is selected, else those whose id differs
// from the selected one's, in list order.
std::vector<common_zox::RenderingWindow> rendering_windows_of(std::vector<common_zox::RenderingWindow> const& monitors,
    std::optional<common_zox::RenderingWindow> const& selected);

}
