#include <zo/utf8.hpp>

#include <cstdint>

namespace zo::utf8 {

namespace {

struct LeadInfo {
    std::size_t length;
    uint8_t second_low;
    uint8_t second_high;
};

// Well-formed sequences as in Unicode's table 3-7: the lead byte fixes the length and the range of
// the second byte; later bytes are plain continuation bytes.
LeadInfo lead_info(uint8_t lead)
{
    if (lead < 0x80)
        return { 1, 0, 0 };
    if (lead >= 0xC2 && lead <= 0xDF)
        return { 2, 0x80, 0xBF };
    if (lead == 0xE0)
        return { 3, 0xA0, 0xBF };
    if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
        return { 3, 0x80, 0xBF };
    if (lead == 0xED)
        return { 3, 0x80, 0x9F };
    if (lead == 0xF0)
        return { 4, 0x90, 0xBF };
    if (lead >= 0xF1 && lead <= 0xF3)
        return { 4, 0x80, 0xBF };
    if (lead == 0xF4)
        return { 4, 0x80, 0x8F };
    return { 0, 0, 0 };
}

bool is_continuation(uint8_t byte) { return byte >= 0x80 && byte <= 0xBF; }

// How many bytes from the start of `text` belong to a well-formed prefix of a sequence.
std::size_t valid_prefix(std::string_view text, LeadInfo const& info)
{
    if (text.size() < 2)
        return 1;
    auto const second = static_cast<uint8_t>(text[1]);
    if (second < info.second_low || second > info.second_high)
        return 1;
    std::size_t count = 2;
    while (count < info.length && count < text.size() && is_continuation(static_cast<uint8_t>(text[count])))
        ++count;
    return count;
}

}

std::size_t sequence_length(std::string_view text)
{
    if (text.empty())
        return 0;
    auto const info = lead_info(static_cast<uint8_t>(text[0]));
    if (info.length <= 1)
        return info.length;
    return valid_prefix(text, info) == info.length ? info.length : 0;
}

std::size_t ill_formed_length(std::string_view text)
{
    if (text.empty())
        return 0;
    auto const info = lead_info(static_cast<uint8_t>(text[0]));
    if (info.length <= 1)
        return 1;
    return valid_prefix(text, info);
}

bool is_valid(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        auto const length = sequence_length(text.substr(i));
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

}
