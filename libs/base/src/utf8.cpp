#include <zo/utf8.hpp>

namespace zo {

std::optional<std::u32string> decode_utf8(std::string_view text)
{
    static constexpr unsigned char lead_bits[] = { 0, 0x7F, 0x1F, 0x0F, 0x07 };
    std::u32string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        auto const length = utf8::sequence_length(text.substr(i));
        if (length == 0)
            return std::nullopt;
        char32_t code = static_cast<unsigned char>(text[i]) & lead_bits[length];
        for (size_t k = 1; k < length; ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        decoded.push_back(code);
        i += length;
    }
    return decoded;
}

}
