#pragma once

// Which of the portal's streams shows which panel. The user picks the monitors in the portal's
// dialog, so the streams come in no known order and need not cover every panel: a stream is the
// panel's when its place and size on the screen are the panel's monitor's.

#include <app/systems.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace zo::renderer::portal {

// A stream as the portal describes it on its start.
struct PortalStream {
    uint32_t node { 0 };
    // In the compositor's logical space; a portal may leave either out.
    std::optional<int32_t> x;
    std::optional<int32_t> y;
    std::optional<Size> size;
};

// For each request that a stream shows, the index of that stream. A stream without a place is taken
// for the one request of its size, when no other request has that size; no stream serves two.
std::map<uint32_t, std::size_t> match_streams(std::vector<CaptureRequest> const&, std::vector<PortalStream> const&);

}
