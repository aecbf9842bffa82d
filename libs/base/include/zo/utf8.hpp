#pragma once

// UTF-8 read strictly: no overlong forms, no surrogates, nothing above U+10FFFF, no cut sequence.
// The one reading of UTF-8 that the hub and the renderer's wire share.
//
// Any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zo {

// The code points of `text`, or nothing when it is not UTF-8.
std::optional<std::u32string> decode_utf8(std::string_view text);

}

namespace zo::utf8 {


// The length of the well-formed UTF-8 sequence at the start of `text` (1 to 4), or 0 when it is not
// one: a stray continuation byte, an overlong form, a surrogate, a code point above U+10FFFF or a
// truncated sequence.
std::size_t sequence_length(std::string_view text);

bool is_valid(std::string_view text);

// Calls `append_valid(part)` for every well-formed stretch and `append_invalid()` once for every
// maximal ill-formed subsequence, the way decoders substitute U+FFFD.
template<typename Valid, typename Invalid>
void for_each_part(std::string_view text, Valid&& append_valid, Invalid&& append_invalid);

// The bytes of U+FFFD.
inline constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The length of the maximal ill-formed subsequence at the start of `text`, at least 1.
std::size_t ill_formed_length(std::string_view text);

template<typename Valid, typename Invalid>
void for_each_part(std::string_view text, Valid&& append_valid, Invalid&& append_invalid)
{
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        auto const length = sequence_length(text.substr(i));
        if (length != 0) {
            i += length;
            continue;
        }
        if (i > start)
            append_valid(text.substr(start, i - start));
        append_invalid();
        i += ill_formed_length(text.substr(i));
        start = i;
    }
    if (i > start)
        append_valid(text.substr(start, i - start));
}

}
