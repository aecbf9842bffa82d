#pragma once

// The desktop choice: one button per display, and a refresh button. It touches no service.
// UI thread only.

#include <common_zox/rendering_window.hpp>

#include <ui/callback.hpp>
#include <ui/element.hpp>

#include <vector>

namespace zelo_orbyx::pages::home {

struct ChooseMonitorProps {
    std::vector<common_zox::RenderingWindow> monitors {};
    zo::ui::Callback<common_zox::RenderingWindow> on_select_monitor {};
    zo::ui::Callback<> on_refresh {};

    friend bool operator==(const ChooseMonitorProps&, const ChooseMonitorProps&) = default;
};

zo::ui::Element ChooseMonitor(const ChooseMonitorProps&);

}
