// The log setting of ZELO_ORBYX_LOG ("info,zelo_orbyx::pages=trace,usb=off"), read into the filter
// the facade selects records with.
//
// Checked: a text followed by an item that cannot be read ("=", a rule without a target) gives no
// filter; no target gets a level above the filter's highest level, since the facade's cheap test
// drops every record above it; targets taken from the text's own rules and their module paths, and
// a few the hub uses, are asked.

#include "../support.hpp"

#include <zo/log.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    using zo::fuzz::require;
    zo::fuzz::quiet_log();
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto const filter = zo::log::Filter::parse(text);
    require(!zo::log::Filter::parse(std::string(text) + ",="), "one unreadable item refuses the whole text");
    if (!filter)
        return 0;

    std::vector<std::string> targets { "", "usb", "zelo_orbyx", "zelo_orbyx::pages", "zelo_orbyx::host::page" };
    for (size_t start = 0; start <= text.size();) {
        auto const comma = text.find(',', start);
        auto const item = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        auto name = item.substr(0, item.find('='));
        name.remove_prefix(std::min(name.find_first_not_of(" \t"), name.size()));
        name = name.substr(0, name.find_last_not_of(" \t") + 1);
        targets.emplace_back(name);
        targets.push_back(std::string(name) + "::below");
        targets.push_back(std::string(name) + "_beside");
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    auto const highest = filter->max_level();
    for (auto const& target : targets)
        require(filter->level_for(target) <= highest, "no target is let through above the highest level");
    return 0;
}
