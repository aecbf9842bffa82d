#include <storage/settings_codec.hpp>

#include <zo/hex.hpp>

#include <zlib.h>

#include <climits>

namespace zo::storage {

std::string to_hex(std::span<uint8_t const> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (auto byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

std::optional<std::vector<uint8_t>> from_hex(std::string_view text)
{
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int const high = zo::hex_value(text[i]);
        int const low = zo::hex_value(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return bytes;
}

Result<std::vector<uint8_t>> zlib_compress(std::span<uint8_t const> bytes)
{
    if (bytes.size() > ULONG_MAX / 2)
        return make_error("zlib: value too large to compress");
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::vector<uint8_t> stream(size);
    int const status = compress2(stream.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), Z_BEST_COMPRESSION);
    if (status != Z_OK)
        return make_error("zlib: compression failed (" + std::to_string(status) + ")");
    stream.resize(size);
    return stream;
}

std::optional<std::vector<uint8_t>> zlib_inflate(std::span<uint8_t const> stream, size_t max_size)
{
    z_stream z {};
    if (inflateInit(&z) != Z_OK)
        return std::nullopt;

    std::vector<uint8_t> out;
    uint8_t chunk[4096];
    // zlib never writes through next_in; its API just predates const.
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    if (z.avail_in != stream.size()) {
        inflateEnd(&z);
        return std::nullopt;
    }

    // A truncated stream ends the loop with Z_BUF_ERROR: inflate can make no more progress.
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        if (out.size() > max_size) {
            status = Z_DATA_ERROR;
            break;
        }
    }
    bool const complete = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!complete)
        return std::nullopt;
    return out;
}

Result<std::string> encode_settings_text(std::span<uint8_t const> bytes)
{
    auto const stream = ZO_TRY(zlib_compress(bytes));
    return to_hex(stream);
}

std::optional<std::vector<uint8_t>> decode_settings_text(std::string_view text)
{
    auto stream = from_hex(text);
    if (!stream)
        return std::nullopt;
    return zlib_inflate(*stream);
}

}
