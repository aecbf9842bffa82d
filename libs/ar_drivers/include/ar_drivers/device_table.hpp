#pragma once

// The glasses the hub knows: the built-in table of is_supported_glasses, the makers whose own
// vendor ids are known, and entries added while the hub runs (devices.json at start, and devices
// the user chose to use as a maker's glasses). Any thread; a DeviceTable is a plain value that its
// owner guards.

#include <ar_drivers/ar_device_type.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ar_drivers {

// One pair of USB ids and the glasses family it is, or behaves as.
struct DeviceEntry {
    uint16_t vendor_id { 0 };
    uint16_t product_id { 0 };
    ArDeviceType model { ArDeviceType::Xreal };

    friend bool operator==(DeviceEntry const&, DeviceEntry const&) = default;
};

// The family whose maker owns this vendor id, or nothing. The table holds only vendor ids that
// belong to a glasses maker itself, so that a device of some other kind from the same vendor is
// never taken for glasses.
std::optional<ArDeviceType> glasses_maker(uint16_t vendor_id);

// A glasses family by its text form in any case ("Xreal", "xreal"); Virtual is no glasses and is
// not found.
std::optional<ArDeviceType> glasses_model_named(std::string_view name);

struct Recognition {
    enum class Kind : uint8_t {
        Unsupported,
        Glasses,
        // A product id the table does not know, from a glasses maker's vendor id.
        UnknownProductOfMaker,
    };
    Kind kind { Kind::Unsupported };
    // The glasses' family; for an unknown product, its maker's family.
    ArDeviceType model { ArDeviceType::Virtual };

    friend bool operator==(Recognition const&, Recognition const&) = default;
};

class DeviceTable {
public:
    // The built-in table alone.
    DeviceTable() = default;

    // Note the order, as in is_supported_glasses: product id first. The built-in table is asked
    // first, so an added entry never changes what a built-in pair is.
    std::optional<ArDeviceType> model(uint16_t product_id, uint16_t vendor_id) const;
    Recognition recognise(uint16_t product_id, uint16_t vendor_id) const;

    enum class Added : uint8_t { Yes, AlreadyKnown };
    // Adds the entry unless the table already gives its pair a model.
    Added add(DeviceEntry);
    // What was added, in order.
    std::vector<DeviceEntry> const& added() const { return m_added; }

    friend bool operator==(DeviceTable const&, DeviceTable const&) = default;

private:
    std::vector<DeviceEntry> m_added;
};

}
