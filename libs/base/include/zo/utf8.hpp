#pragma once

// UTF-8 read strictly: no overlong forms, no surrogates, nothing above U+10FFFF, no cut sequence.
//
// Any thread.

#include <optional>
#include <string>
#include <string_view>

namespace zo {

// The code points of `text`, or nothing when it is not UTF-8.
std::optional<std::u32string> decode_utf8(std::string_view text);

}
