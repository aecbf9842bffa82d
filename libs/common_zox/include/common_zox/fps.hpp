#pragma once

// The capture frame rate the renderer uses for one display. The index of a variant is its code in
// the byte form, so the order of the variants is part of the stored format.

#include <common_zox/enum_text.hpp>

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace common_zox {

enum class Fps : uint8_t {
    F30,
    F60,
    F75,
    F90,
    F120,
};

inline constexpr std::array<Fps, 5> FPS = { Fps::F30, Fps::F60, Fps::F75, Fps::F90, Fps::F120 };

// The display text offered in choice lists: "30" ... "120".
std::string_view to_string(Fps);
// The variant name, used by the JSON form and the debug text: "F60".
std::string_view variant_name(Fps);

template<>
std::optional<Fps> from_string<Fps>(std::string_view text);
template<>
std::optional<Fps> from_variant_name<Fps>(std::string_view text);
template<>
inline std::span<Fps const> iter<Fps>() { return FPS; }

}

template<>
struct fmt::formatter<common_zox::Fps> : fmt::formatter<std::string_view> {
    auto format(common_zox::Fps value, format_context& context) const
    {
        return fmt::formatter<std::string_view>::format(common_zox::variant_name(value), context);
    }
};
