#include <common_zox/fps.hpp>
#include <common_zox/resolution.hpp>

#include <cstddef>

namespace common_zox {

namespace {

struct EnumText {
    std::string_view variant;
    std::string_view display;
};

constexpr EnumText resolution_texts[] = {
    { "R480p", "480p" },
    { "R720p", "720p" },
    { "R1080p", "1080p" },
    { "R1440p", "1440p" },
    { "R2160p", "2160p" },
    { "R4320p", "4320p" },
    { "Captured", "Captured" },
};
static_assert(std::size(resolution_texts) == RESOLUTIONS.size());

constexpr EnumText fps_texts[] = {
    { "F30", "30" },
    { "F60", "60" },
    { "F75", "75" },
    { "F90", "90" },
    { "F120", "120" },
};
static_assert(std::size(fps_texts) == FPS.size());

template<typename E, std::size_t N>
std::optional<E> find(EnumText const (&texts)[N], std::string_view text, std::string_view EnumText::*member)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (texts[i].*member == text)
            return static_cast<E>(i);
    }
    return std::nullopt;
}

}

std::string_view to_string(Resolution value) { return resolution_texts[static_cast<std::size_t>(value)].display; }
std::string_view variant_name(Resolution value) { return resolution_texts[static_cast<std::size_t>(value)].variant; }

template<>
std::optional<Resolution> from_string<Resolution>(std::string_view text)
{
    return find<Resolution>(resolution_texts, text, &EnumText::display);
}

template<>
std::optional<Resolution> from_variant_name<Resolution>(std::string_view text)
{
    return find<Resolution>(resolution_texts, text, &EnumText::variant);
}

std::string_view to_string(Fps value) { return fps_texts[static_cast<std::size_t>(value)].display; }
std::string_view variant_name(Fps value) { return fps_texts[static_cast<std::size_t>(value)].variant; }

template<>
std::optional<Fps> from_string<Fps>(std::string_view text)
{
    return find<Fps>(fps_texts, text, &EnumText::display);
}

template<>
std::optional<Fps> from_variant_name<Fps>(std::string_view text)
{
    return find<Fps>(fps_texts, text, &EnumText::variant);
}

}
