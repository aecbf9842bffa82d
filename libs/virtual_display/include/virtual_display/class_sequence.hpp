#pragma once

// The back end of systems that make virtual displays from a descriptor, settings and modes, as the
// system's classes ask (platform_ops.hpp): it checks the classes, tells the descriptor and the
// settings, and keeps the display objects, whose release removes the display. The simulated
// machine runs it; a macOS back end would too.

#include <virtual_display/backend.hpp>
#include <virtual_display/platform_ops.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string_view>

namespace virtual_display {

class ClassSequence final : public VirtualDisplayBackend {
public:
    // Where its standard-output lines go; each line comes without its line end.
    using LineWriter = std::function<void(std::string_view)>;

    explicit ClassSequence(std::shared_ptr<PlatformOps> ops, LineWriter write_line = {});

    // The display id, nothing when the system made no display, or an error when the platform lacks
    // a class or a mode.
    zo::Result<std::optional<uint32_t>> create_display(VirtualDisplayConfig const&) override;
    void remove_display(uint32_t id) override;
    void remove_all() override;

    // The table's entry count: it only grows, released entries stay, and the next display's
    // identity number is the count plus one.
    size_t entry_count() const { return m_displays.size(); }
    bool is_live(uint32_t id) const;

private:
    void write_line(std::string_view) const;

    std::shared_ptr<PlatformOps> m_ops;
    LineWriter m_write_line;
    // A released entry holds no object.
    std::map<uint32_t, std::unique_ptr<PlatformDisplay>> m_displays;
};

}
