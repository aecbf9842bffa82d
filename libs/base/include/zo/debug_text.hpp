#pragma once

// Texts quoted for log lines and debug forms: "A \"b\"", with escapes for quotes, backslashes and
// control characters. Any thread.

#include <string>
#include <string_view>

namespace zo {

std::string debug_quoted(std::string_view);

}
