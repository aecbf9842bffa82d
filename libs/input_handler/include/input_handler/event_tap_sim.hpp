#pragma once

// The simulated back end of the event-tap seam: a system whose input events go through the enabled
// taps of running run loops, in creation order, and then reach "the applications", where they are
// recorded. Events posted while no tap runs reach the applications at once.
//
// Every function may be called from any thread.

#include <input_handler/button_event.hpp>
#include <input_handler/event_tap.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace input_handler {

class SimEventTapBackend final : public EventTapBackend, public std::enable_shared_from_this<SimEventTapBackend> {
public:
    struct TapRecord {
        TapLocation location;
        TapPlacement placement;
        TapOption option;
        uint64_t event_mask;
        bool enabled { false };
        bool released { false };
    };

    static std::shared_ptr<SimEventTapBackend> create();

    // Refusals on demand (no accessibility permission, no run-loop source).
    void set_tap_refused(bool);
    void set_source_refused(bool);

    // A mouse button going down or up, as the system would post it: left and right buttons with
    // their own event types, every other button as an other-button event.
    TapEvent post_button(ButtonTransition, int64_t button);
    void post_event(TapEvent);

    // What reached the applications, in order.
    std::vector<TapEvent> delivered() const;
    // Waits, in real time, until at least `count` events reached the applications.
    bool wait_delivered(size_t count, std::chrono::milliseconds timeout) const;
    // Waits until a run loop with an enabled tap is running.
    bool wait_running(std::chrono::milliseconds timeout) const;

    std::vector<TapRecord> taps() const;
    size_t running_loops() const;
    // Makes every running run loop return.
    void stop_run_loops();

    std::unique_ptr<EventTap> create_tap(TapLocation, TapPlacement, TapOption, uint64_t event_mask, TapCallback) override;
    void add_source_to_current_run_loop(RunLoopSource&) override;
    void run_current_run_loop() override;

private:
    class Tap;
    class Source;
    struct TapState {
        TapRecord record;
        TapCallback callback;
        bool source_added { false };
    };
    SimEventTapBackend() = default;
    bool any_tap_listening() const;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_tap_refused { false };
    bool m_source_refused { false };
    uint64_t m_next_event_id { 1 };
    std::vector<TapState> m_taps;
    std::deque<TapEvent> m_queue;
    std::vector<TapEvent> m_delivered;
    size_t m_running { 0 };
    uint64_t m_stop_generation { 0 };
};

}
