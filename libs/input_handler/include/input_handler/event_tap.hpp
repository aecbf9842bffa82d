#pragma once

// The seam between the middle-button capture and the system's event taps and run loops. A back end
// fills EventTapBackend in its own file: event_tap_sim.cpp now, a macOS one over CGEventTap and
// CFRunLoop later. Every call except the backend's creation happens on the event-tap thread.

#include <cstdint>
#include <functional>
#include <memory>

namespace input_handler {

// Event types as the system numbers them.
namespace event_type {
inline constexpr uint32_t left_mouse_down = 1;
inline constexpr uint32_t left_mouse_up = 2;
inline constexpr uint32_t right_mouse_down = 3;
inline constexpr uint32_t right_mouse_up = 4;
inline constexpr uint32_t other_mouse_down = 25;
inline constexpr uint32_t other_mouse_up = 26;
// Notifications that the system switched a tap off.
inline constexpr uint32_t tap_disabled_by_timeout = 0xFFFFFFFE;
inline constexpr uint32_t tap_disabled_by_user_input = 0xFFFFFFFF;
}

// The bit of each event type in a tap's mask.
constexpr uint64_t event_mask_bit(uint32_t type) { return type < 64 ? uint64_t { 1 } << type : 0; }

enum class TapLocation : uint8_t { Hid, Session, AnnotatedSession };
enum class TapPlacement : uint8_t { HeadInsert, TailAppend };
// Default taps may change or hold events; listen-only taps only watch.
enum class TapOption : uint8_t { Default, ListenOnly };

// One input event as a tap sees it. `id` names the system's event, so a back end can tell that what
// comes back from a callback is the event it handed in.
struct TapEvent {
    uint64_t id { 0 };
    uint32_t type { 0 };
    // The mouse-event button-number field.
    int64_t button_number { 0 };

    friend bool operator==(TapEvent const&, TapEvent const&) = default;
};

// Called by the system for every tapped event; returns the event to pass on. It runs on the thread
// whose run loop holds the tap's source and must not block.
using TapCallback = std::function<TapEvent(uint32_t type, TapEvent event)>;

class RunLoopSource {
public:
    virtual ~RunLoopSource() = default;
};

// A created tap; destroying it releases the tap.
class EventTap {
public:
    virtual ~EventTap() = default;
    // Nothing when the system refuses.
    virtual std::unique_ptr<RunLoopSource> create_run_loop_source() = 0;
    virtual void enable(bool enabled) = 0;
};

class EventTapBackend {
public:
    virtual ~EventTapBackend() = default;
    // Nothing when the system refuses the tap, typically for want of the accessibility permission.
    virtual std::unique_ptr<EventTap> create_tap(
        TapLocation, TapPlacement, TapOption, uint64_t event_mask, TapCallback callback)
        = 0;
    // Adds the source to the calling thread's run loop in the common modes.
    virtual void add_source_to_current_run_loop(RunLoopSource&) = 0;
    // Runs the calling thread's run loop; returns only when the loop is stopped.
    virtual void run_current_run_loop() = 0;
};

}
