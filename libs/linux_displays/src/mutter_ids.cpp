#include <linux_displays/mutter_ids.hpp>

#include <fmt/format.h>

#include <initializer_list>

namespace zo::linux_displays {

namespace {

uint64_t fnv1a(std::string_view text, uint64_t hash)
{
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Each string ends with a byte no string holds, so ("ab", "c") and ("a", "bc") differ.
uint64_t hash_of(std::initializer_list<std::string_view> parts)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (auto part : parts)
        hash = fnv1a(std::string_view("\0", 1), fnv1a(part, hash));
    return hash;
}

}

bool is_mutter_screen_cast_monitor(std::string_view vendor, std::string_view product) { return vendor == "MetaVendor" && product == "Virtual remote monitor"; }

uint32_t mutter_display_id(std::string_view connector, std::string_view vendor, std::string_view product, std::string_view serial, std::string_view instance)
{
    uint64_t const hash = is_mutter_screen_cast_monitor(vendor, product) ? hash_of({ connector, vendor, product, serial, instance })
                                                                         : hash_of({ connector, vendor, product, serial });
    auto const id = static_cast<uint32_t>(hash ^ hash >> 32);
    return id == 0 ? 1 : id;
}

std::string mutter_display_uuid(std::string_view connector, std::string_view vendor, std::string_view product, std::string_view serial, std::string_view instance)
{
    bool const anonymous = vendor.empty() && product.empty() && serial.empty();
    uint64_t const high = is_mutter_screen_cast_monitor(vendor, product) ? hash_of({ connector, serial, instance })
        : anonymous                                                     ? hash_of({ "connector", connector })
                                                                        : hash_of({ vendor, product, serial });
    uint64_t const low = fnv1a("uuid", high ^ 0x9e3779b97f4a7c15ull);
    return fmt::format("{:08X}-{:04X}-{:04X}-{:04X}-{:012X}", static_cast<uint32_t>(high >> 32), static_cast<uint16_t>(high >> 16),
        static_cast<uint16_t>(high), static_cast<uint16_t>(low >> 48), low & 0xffffffffffffull);
}

}
