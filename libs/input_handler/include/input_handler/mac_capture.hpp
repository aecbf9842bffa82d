#pragma once

// The middle-button capture: an active event tap on its own thread that reports every press and
// release of the middle button and lets every event through unchanged.

#include <input_handler/button_event.hpp>
#include <input_handler/event_tap.hpp>

#include <runtime/channel.hpp>

#include <memory>

namespace input_handler::mac_capture {

// The tap's events of interest: other-button down and up.
inline constexpr uint64_t other_mouse_mask
    = event_mask_bit(event_type::other_mouse_down) | event_mask_bit(event_type::other_mouse_up);

// Any thread. Starts the event-tap thread and returns; the thread reports on `sender` until its run
// loop ends. When the tap or its run-loop source is refused it logs why and ends, and `sender` is
// dropped with it.
void listen_middle_button(std::shared_ptr<EventTapBackend> backend, zo::runtime::Sender<ButtonEvent> sender);

// The tap's callback. Sends a ButtonEvent for a press or release of the middle button (a closed
// channel is ignored) and returns `event` unchanged for every event. Never blocks, never locks
// anything but the channel's queue.
TapEvent middle_button_callback(uint32_t type, TapEvent event, zo::runtime::Sender<ButtonEvent> const& sender);

}
