#include <ar_drivers/device_table.hpp>

#include <algorithm>
#include <array>
#include <cctype>

namespace ar_drivers {

namespace {

struct Maker {
    uint16_t vendor_id;
    ArDeviceType model;
};

// Vendor ids that belong to a glasses maker itself. 0x3318 is the one XREAL's glasses report (the
// Air and One families of the built-in table). Debian's usb.ids (version 2025.07.26) lists none of
// the makers as a vendor: its one such line, product 0x573c "Xreal Light Microcontroller", sits
// under 0x0486 "ASUS Computers, Inc.", which makes much else, as does 0x05a9 (OmniVision) of the
// other Nreal row; so neither is here.
constexpr std::array<Maker, 1> makers = { {
    { 0x3318, ArDeviceType::Xreal },
} };

constexpr std::array<ArDeviceType, 5> glasses_models = {
    ArDeviceType::Xreal,
    ArDeviceType::Rokid,
    ArDeviceType::Nreal,
    ArDeviceType::Grawoow,
    ArDeviceType::MadGaze,
};

bool same_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

}

std::optional<ArDeviceType> glasses_maker(uint16_t vendor_id)
{
    for (auto const& maker : makers) {
        if (maker.vendor_id == vendor_id)
            return maker.model;
    }
    return std::nullopt;
}

std::optional<ArDeviceType> glasses_model_named(std::string_view name)
{
    for (auto const model : glasses_models) {
        if (same_ignoring_case(to_string(model), name))
            return model;
    }
    return std::nullopt;
}

std::optional<ArDeviceType> DeviceTable::model(uint16_t product_id, uint16_t vendor_id) const
{
    if (auto const built_in = is_supported_glasses(product_id, vendor_id))
        return built_in;
    for (auto const& entry : m_added) {
        if (entry.vendor_id == vendor_id && entry.product_id == product_id)
            return entry.model;
    }
    return std::nullopt;
}

Recognition DeviceTable::recognise(uint16_t product_id, uint16_t vendor_id) const
{
    if (auto const known = model(product_id, vendor_id))
        return { .kind = Recognition::Kind::Glasses, .model = *known };
    if (auto const maker = glasses_maker(vendor_id))
        return { .kind = Recognition::Kind::UnknownProductOfMaker, .model = *maker };
    return {};
}

DeviceTable::Added DeviceTable::add(DeviceEntry entry)
{
    if (model(entry.product_id, entry.vendor_id))
        return Added::AlreadyKnown;
    m_added.push_back(entry);
    return Added::Yes;
}

}
