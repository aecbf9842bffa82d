// layout.json, the layout the hub remembers in the settings folder; the user may edit it.
//
// Checked: a refusal says why; an accepted layout remembers only desktops a display can be, none of
// them made or on its way yet; and what the hub writes for it reads back the same.

#include "../support.hpp"

#include <displays/layout.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    using zo::fuzz::require;
    zo::fuzz::quiet_log();
    auto const layout = zelo_orbyx::displays::layout_from_json(std::string_view(reinterpret_cast<char const*>(data), size));
    if (!layout) {
        require(!layout.error().message.empty(), "a refusal says why");
        return 0;
    }
    for (auto const& desktop : layout->virtual_desktops) {
        require(virtual_display::within_limits(desktop.config), "a desktop is one a display can be");
        require(!desktop.display_id && !desktop.on_its_way, "nothing of a run comes from the file");
    }
    auto const again = zelo_orbyx::displays::layout_from_json(zelo_orbyx::displays::layout_to_json(*layout));
    require(again.ok() && *again == *layout, "a layout written back reads the same");
    return 0;
}
