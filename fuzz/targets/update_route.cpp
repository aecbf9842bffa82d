// A route text as the page frame's router reads it, the update page's percent-encoded AppUpdate
// parameter included.
//
// Checked: an update parameter holding a NUL byte, which JSON allows nowhere, names no update; a
// route that reads from the text writes a text that reads as the same route; the
// decoded text of any percent-decodable input survives percent-encoding, and the encoding holds
// only unreserved bytes and escapes.

#include "../support.hpp"

#include <router.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace {

bool is_encoded_byte(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' || c == '%';
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    using namespace zelo_orbyx;
    using zo::fuzz::require;
    zo::fuzz::quiet_log();
    std::string_view const text(reinterpret_cast<char const*>(data), size);

    if (auto const route = Route::parse(text)) {
        if (std::holds_alternative<Route::UpdatePage>(route->page))
            require(percent_decode(text)->find('\0') == std::string::npos, "an update parameter with a NUL byte is refused");
        auto const written = route->to_text();
        require(Route::parse(written) == route, "a route reads back from its text");
    }

    if (auto const decoded = percent_decode(text)) {
        auto const encoded = percent_encode(*decoded);
        for (char c : encoded)
            require(is_encoded_byte(c), "an encoding holds only unreserved bytes and escapes");
        require(percent_decode(encoded) == decoded, "an encoding decodes to what was encoded");
    }
    return 0;
}
