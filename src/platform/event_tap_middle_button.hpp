#pragma once

// The middle-button watch of a system that offers event taps on a run loop (the simulated machine,
// and macOS): the tap sequence of input_handler's capture, started on a thread of its own.

#include <platform/platform.hpp>

#include <input_handler/event_tap.hpp>

#include <memory>

namespace zelo_orbyx::platform {

class EventTapMiddleButton final : public MiddleButton {
public:
    explicit EventTapMiddleButton(std::shared_ptr<input_handler::EventTapBackend> backend)
        : m_backend(std::move(backend))
    {
    }

    // Never fails at once: the tap is made on its thread, which logs a refusal. The tap's thread lives
    // with its run loop, which the system ends, not the registration.
    zo::Result<Registration> watch(zo::runtime::Sender<input_handler::ButtonEvent> sender) override;

private:
    std::shared_ptr<input_handler::EventTapBackend> m_backend;
};

}
