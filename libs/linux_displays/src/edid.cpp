#include <linux_displays/edid.hpp>

#include <fmt/format.h>

#include <array>

namespace zo::linux_displays {

namespace {

constexpr size_t block_size = 128;
constexpr std::array<uint8_t, 8> header { 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00 };

// The text of a display descriptor: up to 13 bytes, ended by a line feed and padded with spaces.
// Anything outside printable ASCII is left out rather than passed on to the page.
std::string descriptor_text(std::span<uint8_t const> bytes)
{
    std::string text;
    for (uint8_t byte : bytes) {
        if (byte == 0x0a || byte == 0x00)
            break;
        if (byte >= 0x20 && byte < 0x7f)
            text += static_cast<char>(byte);
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

uint64_t fnv1a(std::string_view text, uint64_t hash = 0xcbf29ce484222325ull)
{
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// What tells two monitors apart: the maker, the model, the serial and the week it was made.
std::string identity(std::optional<Edid> const& edid)
{
    if (!edid)
        return {};
    return fmt::format("{}/{:04x}/{:08x}/{}/{}/{}/{}", edid->manufacturer, edid->product_code, edid->serial_number, edid->serial_text,
        edid->manufacture_week, edid->manufacture_year, edid->monitor_name);
}

}

std::optional<Edid> parse_edid(std::span<uint8_t const> blob)
{
    if (blob.size() < block_size || !std::equal(header.begin(), header.end(), blob.begin()))
        return std::nullopt;
    uint8_t sum = 0;
    for (size_t i = 0; i < block_size; ++i)
        sum = static_cast<uint8_t>(sum + blob[i]);
    if (sum != 0)
        return std::nullopt;

    Edid edid;
    uint16_t const maker = static_cast<uint16_t>(blob[8] << 8 | blob[9]);
    for (int shift : { 10, 5, 0 }) {
        int const letter = (maker >> shift) & 0x1f;
        edid.manufacturer += letter >= 1 && letter <= 26 ? static_cast<char>('A' + letter - 1) : '?';
    }
    edid.product_code = static_cast<uint16_t>(blob[10] | blob[11] << 8);
    edid.serial_number = static_cast<uint32_t>(blob[12]) | static_cast<uint32_t>(blob[13]) << 8 | static_cast<uint32_t>(blob[14]) << 16
        | static_cast<uint32_t>(blob[15]) << 24;
    edid.manufacture_week = blob[16];
    edid.manufacture_year = static_cast<uint16_t>(1990 + blob[17]);
    for (size_t offset = 54; offset + 18 <= 126; offset += 18) {
        auto const descriptor = blob.subspan(offset, 18);
        // Display descriptors start with a zero pixel clock; detailed timings do not.
        if (descriptor[0] != 0 || descriptor[1] != 0)
            continue;
        if (descriptor[3] == 0xfc && edid.monitor_name.empty())
            edid.monitor_name = descriptor_text(descriptor.subspan(5));
        else if (descriptor[3] == 0xff && edid.serial_text.empty())
            edid.serial_text = descriptor_text(descriptor.subspan(5));
    }
    return edid;
}

std::string friendly_name(std::optional<Edid> const& edid, std::string_view connector)
{
    if (edid && !edid->monitor_name.empty())
        return edid->monitor_name;
    if (edid)
        return fmt::format("{} {:04X}", edid->manufacturer, edid->product_code);
    return std::string(connector);
}

uint32_t display_id(std::string_view connector, std::optional<Edid> const& edid)
{
    uint64_t const hash = fnv1a(identity(edid), fnv1a(connector));
    auto const id = static_cast<uint32_t>(hash ^ hash >> 32);
    return id == 0 ? 1 : id;
}

std::string display_uuid(std::string_view connector, std::optional<Edid> const& edid)
{
    auto const key = edid ? identity(edid) : "connector/" + std::string(connector);
    uint64_t const high = fnv1a(key);
    uint64_t const low = fnv1a(key, high ^ 0x9e3779b97f4a7c15ull);
    return fmt::format("{:08X}-{:04X}-{:04X}-{:04X}-{:012X}", static_cast<uint32_t>(high >> 32), static_cast<uint16_t>(high >> 16),
        static_cast<uint16_t>(high), static_cast<uint16_t>(low >> 48), low & 0xffffffffffffull);
}

}
