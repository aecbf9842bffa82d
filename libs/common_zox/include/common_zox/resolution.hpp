#pragma once

// The capture resolution the renderer uses for one display. The index of a variant is its code in
// the byte form, so the order of the variants is part of the stored format.

#include <common_zox/enum_text.hpp>

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace common_zox {

enum class Resolution : uint8_t {
    R480p,
    R720p,
    R1080p,
    R1440p,
    R2160p,
    R4320p,
    Captured,
};

inline constexpr std::array<Resolution, 7> RESOLUTIONS = {
    Resolution::R480p,
    Resolution::R720p,
    Resolution::R1080p,
    Resolution::R1440p,
    Resolution::R2160p,
    Resolution::R4320p,
    Resolution::Captured,
};

// The display text offered in choice lists: "480p" ... "4320p", "Captured".
std::string_view to_string(Resolution);
// The variant name, used by the JSON form and the debug text: "R1080p".
std::string_view variant_name(Resolution);

template<>
std::optional<Resolution> from_string<Resolution>(std::string_view text);
template<>
std::optional<Resolution> from_variant_name<Resolution>(std::string_view text);
template<>
inline std::span<Resolution const> iter<Resolution>() { return RESOLUTIONS; }

}

template<>
struct fmt::formatter<common_zox::Resolution> : fmt::formatter<std::string_view> {
    auto format(common_zox::Resolution value, format_context& context) const
    {
        return fmt::formatter<std::string_view>::format(common_zox::variant_name(value), context);
    }
};
