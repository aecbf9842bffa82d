#pragma once

// "Save diagnostics": a small outline button that writes the diagnostics archive
// (diagnostics/diagnostics.hpp) into the user's download folder. A spinner stands in its place while
// the archive is written off the UI thread; then a toast names the archive ("Diagnostics saved") or
// says why there is none ("Cannot save diagnostics"). The save belongs to the root, so it finishes
// and reports even when the page goes first; the hub's exit cancels it, leaving no file.
//
// It needs the root's shared values (HubContext, UpdateServices, AppState, the toast manager, and
// the VuVuzevService and GlassesService handles).
//
// UI thread only.

#include <ui/element.hpp>

#include <filesystem>

namespace zelo_orbyx::pages {

struct SaveDiagnosticsButtonProps {
    // Where the archive goes; the user's download folder when empty.
    std::filesystem::path folder {};

    friend bool operator==(const SaveDiagnosticsButtonProps&, const SaveDiagnosticsButtonProps&) = default;
};

zo::ui::Element SaveDiagnosticsButton(const SaveDiagnosticsButtonProps&);

}
