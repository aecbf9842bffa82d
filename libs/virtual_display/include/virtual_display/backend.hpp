#pragma once

// What the worker asks of a system: make a virtual display for a configuration, remove one by id.
// Each back end fills it in its own way: the simulated machine and macOS through the class sequence
// (class_sequence.hpp), X11 by enabling a free output. Every call happens on the worker thread.

#include <virtual_display/virtual_display_config.hpp>

#include <zo/result.hpp>

#include <cstdint>
#include <optional>

namespace virtual_display {

class VirtualDisplayBackend {
public:
    virtual ~VirtualDisplayBackend() = default;
    // The new display's id; nothing when the system made no display this time; an error when the
    // system cannot make virtual displays at all, which stops the worker.
    [[nodiscard]] virtual zo::Result<std::optional<uint32_t>> create_display(VirtualDisplayConfig const&) = 0;
    // Removes a display this back end made; an unknown or removed id does nothing.
    virtual void remove_display(uint32_t id) = 0;
    // Removes every display it made: the worker is ending, and nobody could remove them afterwards.
    virtual void remove_all() = 0;
    // Any thread. Nothing when the system can make virtual displays; otherwise an unavailable error
    // whose message tells the user why not, asked before offering to make one.
    virtual std::optional<zo::Error> unavailable() const { return std::nullopt; }
};

}
