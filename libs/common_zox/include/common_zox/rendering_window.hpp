#pragma once

// One display (a physical monitor or a virtual display) as the hub hands it to the renderer, and the
// user's choices for it. The field order is the order of the JSON keys and of the byte form, so it
// is part of both formats. Plain values, usable from any thread.

#include <common_zox/fps.hpp>
#include <common_zox/resolution.hpp>

#include <zo/debug_text.hpp>

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace common_zox {

// The defaults are the choices a newly listed display starts with.
struct RenderingWindowProperties {
    bool enabled { true };
    bool is_virtual { false };
    Resolution capture_resolution { Resolution::R1080p };
    Fps capture_fps { Fps::F60 };

    friend bool operator==(RenderingWindowProperties const&, RenderingWindowProperties const&) = default;
};

struct RenderingWindow {
    uint32_t id { 0 };
    std::string name;
    std::string monitor_handle_name;
    std::string friendly_name;
    int32_t x { 0 };
    int32_t y { 0 };
    uint32_t width { 0 };
    uint32_t height { 0 };
    float rotation { 0 };
    double scale_factor { 0 };
    float frequency { 0 };
    bool is_primary { false };
    RenderingWindowProperties properties;

    // Field by field; floats compare numerically, so a record holding a NaN is not equal to itself.
    friend bool operator==(RenderingWindow const&, RenderingWindow const&) = default;
};

// RenderingWindow { id: 1, name: "Display 1", ..., properties: RenderingWindowProperties { ... } }
std::string debug_string(RenderingWindowProperties const&);
std::string debug_string(RenderingWindow const&);

using zo::debug_quoted;

// A float as it appears in debug output: the JSON number text, or NaN, inf, -inf.
std::string debug_number(float);
std::string debug_number(double);

template<typename T>
struct DebugFormatter : fmt::formatter<std::string_view> {
    auto format(T const& value, fmt::format_context& context) const
    {
        return fmt::formatter<std::string_view>::format(debug_string(value), context);
    }
};

}

template<>
struct fmt::formatter<common_zox::RenderingWindowProperties> : common_zox::DebugFormatter<common_zox::RenderingWindowProperties> { };
template<>
struct fmt::formatter<common_zox::RenderingWindow> : common_zox::DebugFormatter<common_zox::RenderingWindow> { };
