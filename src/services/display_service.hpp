#pragma once

// DisplayService: the hub's one entry point for virtual displays. It owns the process's
// VirtualDisplay handle and reports a new display only once the system lists it.
//
// The root holds the one instance in a shared handle. add_virtual_display runs as a task on the UI
// executor and takes the handle's lock only to copy what it needs, never across a wait.
// remove_virtual_display belongs to the UI thread.

#include <platform/platform.hpp>

#include <runtime/background.hpp>
#include <runtime/shared.hpp>
#include <runtime/task.hpp>
#include <virtual_display/virtual_display.hpp>
#include <zo/result.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zelo_orbyx::services {

inline constexpr std::string_view failed_to_add_virtual_display = "Failed to add virtual display";

class DisplayService {
public:
    // How often and how far apart the system's display list is checked for a new display.
    static constexpr int display_checks = 5;
    static constexpr std::chrono::seconds check_interval { 1 };

    // The service with the process's VirtualDisplay handle over the platform's virtual displays;
    // the first one in the process writes "Creating Virtual Display Manager..." and starts the worker.
    static DisplayService create(platform::Platform const&);

    DisplayService(virtual_display::VirtualDisplay handle, std::shared_ptr<platform::Displays> displays);

    // In a task on the UI executor: asks the worker for the display and waits, on the background
    // runtime rather than the UI thread, for its reply; then checks up to five times, a second apart,
    // that the system lists it. The display id, or "Failed to add virtual display".
    static zo::runtime::Async<zo::Result<uint32_t>> add_virtual_display(zo::runtime::Shared<DisplayService> service,
        virtual_display::VirtualDisplayConfig config, zo::runtime::BackgroundRuntime& background);

    // Queues the removal; the outcome is only logged.
    void remove_virtual_display(uint32_t id);

private:
    virtual_display::VirtualDisplay m_handle;
    std::shared_ptr<platform::Displays> m_displays;
};

// Ok(Some(7)), Ok(None) or Err("Failed to send event"), as the log shows a creation's outcome.
std::string debug_string(zo::Result<std::optional<uint32_t>> const&);
// Ok(()) or Err("..."), as the log shows a removal's outcome.
std::string debug_string(zo::Result<void> const&);

}
