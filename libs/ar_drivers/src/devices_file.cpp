#include <ar_drivers/devices_file.hpp>

#include <zo/debug_text.hpp>
#include <zo/hex.hpp>
#include <zo/log.hpp>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <system_error>

namespace ar_drivers {

namespace {

constexpr std::string_view log_target = "ar_drivers::devices_file";

constexpr std::string_view vendor_member = "vendor_id";
constexpr std::string_view product_member = "product_id";
constexpr std::string_view model_member = "model";
constexpr std::array<std::string_view, 3> members = { vendor_member, product_member, model_member };

std::optional<uint16_t> hex_id(std::string_view text)
{
    if (!(text.starts_with("0x") || text.starts_with("0X")))
        return std::nullopt;
    text.remove_prefix(2);
    if (text.empty() || text.size() > 4)
        return std::nullopt;
    uint16_t id = 0;
    for (char const c : text) {
        int const digit = zo::hex_value(c);
        if (digit < 0)
            return std::nullopt;
        id = static_cast<uint16_t>(id * 16 + digit);
    }
    return id;
}

std::optional<uint16_t> usb_id(nlohmann::json const& value)
{
    if (value.is_number_unsigned()) {
        auto const number = value.get<uint64_t>();
        if (number <= 0xFFFF)
            return static_cast<uint16_t>(number);
        return std::nullopt;
    }
    if (value.is_string())
        return hex_id(value.get_ref<std::string const&>());
    return std::nullopt;
}

std::string model_names()
{
    std::string names;
    for (auto const model : { ArDeviceType::Xreal, ArDeviceType::Rokid, ArDeviceType::Nreal, ArDeviceType::Grawoow, ArDeviceType::MadGaze }) {
        if (!names.empty())
            names += ", ";
        names += to_string(model);
    }
    return names;
}

zo::Result<DeviceEntry> parse_entry(nlohmann::json const& json, size_t number)
{
    if (!json.is_object())
        return zo::make_error(fmt::format("entry {} is not a JSON object", number));
    for (auto const& [name, value] : json.items()) {
        if (std::find(members.begin(), members.end(), name) == members.end())
            return zo::make_error(fmt::format("entry {} has an unknown member {}", number, zo::debug_quoted(name)));
    }
    for (auto const member : members) {
        if (!json.contains(member))
            return zo::make_error(fmt::format("entry {} has no \"{}\"", number, member));
    }
    DeviceEntry entry;
    for (auto const member : { vendor_member, product_member }) {
        auto const id = usb_id(json.at(member));
        if (!id) {
            return zo::make_error(fmt::format(
                "entry {}: \"{}\" must be a whole number from 0 to 65535 or a text such as \"0x0424\"", number, member));
        }
        (member == vendor_member ? entry.vendor_id : entry.product_id) = *id;
    }
    auto const& model = json.at(model_member);
    auto const found = model.is_string() ? glasses_model_named(model.get_ref<std::string const&>()) : std::nullopt;
    if (!found) {
        return zo::make_error(fmt::format("entry {}: \"model\" must be one of {}{}", number, model_names(),
            model.is_string() ? ", not " + zo::debug_quoted(model.get_ref<std::string const&>()) : std::string()));
    }
    entry.model = *found;
    return entry;
}

}

zo::Result<std::vector<DeviceEntry>> parse_device_entries(std::string_view text)
{
    // The parser would take a NUL byte for the end of the text; JSON has none outside an escape.
    if (auto const nul = text.find('\0'); nul != std::string_view::npos)
        return zo::make_error(fmt::format("it is not valid JSON (at byte {})", nul + 1));
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(text);
    } catch (nlohmann::json::parse_error const& error) {
        return zo::make_error(fmt::format("it is not valid JSON (at byte {})", error.byte));
    } catch (nlohmann::json::exception const&) {
        // A number beyond a double's range ("1e400") is refused as out of range, not as a syntax error.
        return zo::make_error("it holds a number too large to read");
    }
    if (!json.is_array())
        return zo::make_error("it is not a JSON array of entries");
    std::vector<DeviceEntry> entries;
    for (size_t i = 0; i < json.size(); ++i) {
        auto const entry = ZO_TRY(parse_entry(json[i], i + 1));
        for (size_t j = 0; j < entries.size(); ++j) {
            if (entries[j].vendor_id == entry.vendor_id && entries[j].product_id == entry.product_id)
                return zo::make_error(fmt::format("entry {} repeats the ids of entry {}", i + 1, j + 1));
        }
        entries.push_back(entry);
    }
    return entries;
}

DevicesFile load_devices_file(std::filesystem::path const& settings_directory)
{
    auto const path = settings_directory / devices_file_name;
    DevicesFile loaded;
    std::error_code error;
    if (!std::filesystem::exists(path, error) && !error)
        return loaded;

    auto const entries = [&]() -> zo::Result<std::vector<DeviceEntry>> {
        if (!std::filesystem::is_regular_file(path, error))
            return zo::make_error("it cannot be read");
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        if (!file)
            return zo::make_error("it cannot be read");
        return parse_device_entries(text.str());
    }();
    if (!entries) {
        zo::log::error(log_target, "Ignoring {}: {}; only the built-in glasses table is used", path.string(), entries.error().message);
        loaded.error = entries.error().message;
        return loaded;
    }
    for (size_t i = 0; i < entries->size(); ++i) {
        auto const& entry = (*entries)[i];
        if (loaded.table.add(entry) == DeviceTable::Added::AlreadyKnown) {
            zo::log::warn(log_target, "{} entry {}: vendor 0x{:04x}, product 0x{:04x} is already known as {}; the built-in entry stays",
                devices_file_name, i + 1, entry.vendor_id, entry.product_id, *loaded.table.model(entry.product_id, entry.vendor_id));
        }
    }
    return loaded;
}

}
