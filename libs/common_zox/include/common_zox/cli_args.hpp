#pragma once

// The record the renderer is launched with, as one JSON argument.

#include <common_zox/rendering_window.hpp>

#include <optional>
#include <string>
#include <vector>

namespace common_zox {

struct CliArgs {
    std::optional<RenderingWindow> monitor;
    // The glasses' USB vendor id in decimal.
    std::optional<std::string> ar_device;
    std::vector<RenderingWindow> initial_rendering_monitors;

    friend bool operator==(CliArgs const&, CliArgs const&) = default;
};

std::string debug_string(CliArgs const&);

}

template<>
struct fmt::formatter<common_zox::CliArgs> : common_zox::DebugFormatter<common_zox::CliArgs> { };
