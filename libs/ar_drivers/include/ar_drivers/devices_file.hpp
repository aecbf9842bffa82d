#pragma once

// devices.json in the settings folder: glasses models that the built-in table does not know yet,
// added by the user without a new release. It is read once at start. Any thread.
//
//     [{"vendor_id": "0x3318", "product_id": "0x0439", "model": "Xreal"},
//      {"vendor_id": 13080, "product_id": 1082, "model": "xreal"}]
//
// An id is a whole JSON number from 0 to 65535, or a text of "0x" and one to four hexadecimal
// digits in either case. The model is a glasses family by its text form, in any case.

#include <ar_drivers/device_table.hpp>

#include <zo/result.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ar_drivers {

inline constexpr std::string_view devices_file_name = "devices.json";

// The entries of the file's text, or what is wrong with it, in words for the user: not JSON, not an
// array, an entry that is not an object, a member missing, unknown or of the wrong type, an id out
// of range, a model that is no glasses family, or a pair of ids given twice. Entries are counted
// from 1.
[[nodiscard]] zo::Result<std::vector<DeviceEntry>> parse_device_entries(std::string_view text);

struct DevicesFile {
    // The built-in table, with the file's entries when the file was used.
    DeviceTable table;
    // Why the file was ignored; nothing when it was used or there is none.
    std::optional<std::string> error;

    friend bool operator==(DevicesFile const&, DevicesFile const&) = default;
};

// Reads devices.json in `settings_directory`. A missing file means the built-in table alone, and
// nothing is logged. A file that cannot be read or is not valid is ignored whole, with one error
// line naming the file and what is wrong. An entry whose ids the built-in table already knows
// changes nothing: the built-in model stays, and a warning line says so.
DevicesFile load_devices_file(std::filesystem::path const& settings_directory);

}
