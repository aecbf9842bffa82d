#pragma once

// The simulated back end of the virtual-display seam. It keeps every display object it made and
// what it was told, so tests can read back the descriptor, the mode and whether the display is
// still alive. The simulated machine plugs in as the host and lists the displays that were applied.
//
// Every function may be called from any thread; the worker calls the PlatformOps part.

#include <virtual_display/platform_ops.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace virtual_display {

// The machine that shows the displays. Called on the worker thread, without the back end's lock.
class SimDisplayHost {
public:
    virtual ~SimDisplayHost() = default;
    // The system's id for a display object that has just been made.
    virtual uint32_t allocate_display_id() = 0;
    // Settings were applied: the display is to appear in the system's display list.
    virtual void display_applied(uint32_t id, VirtualDisplayDescriptor const&, VirtualDisplaySettings const&) = 0;
    // The display object was released.
    virtual void display_released(uint32_t id) = 0;
};

class SimPlatformOps final : public PlatformOps, public std::enable_shared_from_this<SimPlatformOps> {
public:
    // One display object as the back end saw it.
    struct Made {
        uint32_t id { 0 };
        VirtualDisplayDescriptor descriptor;
        // Set once settings were applied.
        bool applied { false };
        VirtualDisplaySettings settings;
        bool released { false };
    };

    // Without a host, display ids count up from `first_id`.
    static std::shared_ptr<SimPlatformOps> create(std::weak_ptr<SimDisplayHost> host = {}, uint32_t first_id = 100);

    // Failures on demand; each stays until switched off.
    void set_class_missing(std::string_view name, bool missing);
    void set_display_is_null(bool);
    void set_settings_refused(bool);
    void set_mode_refused(bool);

    std::vector<Made> made() const;
    size_t live_count() const;

    bool has_class(std::string_view name) override;
    std::unique_ptr<PlatformDisplay> create_display(VirtualDisplayDescriptor const&) override;
    std::optional<VirtualDisplayMode> create_mode(uint32_t width, uint32_t height, double refresh_rate) override;

private:
    class Display;
    SimPlatformOps(std::weak_ptr<SimDisplayHost>, uint32_t first_id);
    bool apply(size_t index, VirtualDisplaySettings const&);
    void release(size_t index);

    std::weak_ptr<SimDisplayHost> m_host;
    mutable std::mutex m_mutex;
    uint32_t m_next_id;
    std::set<std::string, std::less<>> m_missing_classes;
    bool m_display_is_null { false };
    bool m_settings_refused { false };
    bool m_mode_refused { false };
    std::vector<Made> m_made;
};

}
