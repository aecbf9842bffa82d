// devices.json, the glasses models the user adds in the settings folder, read at start.
//
// Checked: a refusal says why; accepted entries name glasses families and never give one pair of
// ids twice; written back with hexadecimal ids they read the same; and in a table each is either a
// pair the built-in table already knows, which keeps its built-in model, or glasses of its model.

#include "../support.hpp"

#include <ar_drivers/devices_file.hpp>

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    using zo::fuzz::require;
    zo::fuzz::quiet_log();
    auto const entries = ar_drivers::parse_device_entries(std::string_view(reinterpret_cast<char const*>(data), size));
    if (!entries) {
        require(!entries.error().message.empty(), "a refusal says why");
        return 0;
    }

    std::string written = "[";
    ar_drivers::DeviceTable table;
    for (size_t i = 0; i < entries->size(); ++i) {
        auto const& entry = (*entries)[i];
        require(entry.model != ar_drivers::ArDeviceType::Virtual, "an entry names a glasses family");
        for (size_t j = 0; j < i; ++j)
            require((*entries)[j].vendor_id != entry.vendor_id || (*entries)[j].product_id != entry.product_id, "no pair of ids comes twice");
        written += fmt::format("{}{{\"vendor_id\":\"0x{:x}\",\"product_id\":\"0X{:04X}\",\"model\":\"{}\"}}", i ? "," : "", entry.vendor_id,
            entry.product_id, ar_drivers::to_string(entry.model));

        auto const built_in = ar_drivers::is_supported_glasses(entry.product_id, entry.vendor_id);
        auto const added = table.add(entry);
        require((added == ar_drivers::DeviceTable::Added::AlreadyKnown) == built_in.has_value(), "only built-in pairs are refused");
        require(table.model(entry.product_id, entry.vendor_id) == (built_in ? *built_in : entry.model), "the built-in model wins");
    }
    auto const again = ar_drivers::parse_device_entries(written + "]");
    require(again.ok() && *again == *entries, "entries written back read the same");
    return 0;
}
