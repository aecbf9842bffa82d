#pragma once

// The home page's content while no glasses are chosen: the devices offered, each with a "Connect"
// button, or a waiting line with a "Refresh" button; below them the unrecognised devices of glasses
// makers, each with a button that uses it as its maker's glasses, and how to report its ids. UI
// thread only.

#include "models/ar_device.hpp"

#include <ui/callback.hpp>
#include <ui/element.hpp>

#include <optional>
#include <vector>

namespace zelo_orbyx::pages::home {

struct GlassesNotConnectedProps {
    std::vector<models::ArDevice> devices {};
    zo::ui::Callback<std::optional<models::ArDevice>> on_select_device {};
    zo::ui::Callback<> on_refresh {};
    std::vector<models::UnrecognisedDevice> unrecognised {};
    zo::ui::Callback<models::UnrecognisedDevice> on_use_as_maker_glasses {};

    friend bool operator==(const GlassesNotConnectedProps&, const GlassesNotConnectedProps&) = default;
};

zo::ui::Element GlassesNotConnected(const GlassesNotConnectedProps&);

}
