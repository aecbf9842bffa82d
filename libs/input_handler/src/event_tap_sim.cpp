#include <input_handler/event_tap_sim.hpp>

namespace input_handler {

class SimEventTapBackend::Tap final : public EventTap {
public:
    Tap(std::shared_ptr<SimEventTapBackend> backend, size_t index)
        : m_backend(std::move(backend))
        , m_index(index)
    {
    }
    ~Tap() override
    {
        TapCallback dropped;
        std::lock_guard lock(m_backend->m_mutex);
        auto& tap = m_backend->m_taps[m_index];
        tap.record.released = true;
        tap.record.enabled = false;
        dropped = std::move(tap.callback);
        tap.callback = nullptr;
        m_backend->m_changed.notify_all();
    }

    std::unique_ptr<RunLoopSource> create_run_loop_source() override;
    void enable(bool enabled) override
    {
        std::lock_guard lock(m_backend->m_mutex);
        m_backend->m_taps[m_index].record.enabled = enabled;
        m_backend->m_changed.notify_all();
    }

private:
    std::shared_ptr<SimEventTapBackend> m_backend;
    size_t m_index;
};

class SimEventTapBackend::Source final : public RunLoopSource {
public:
    explicit Source(size_t index)
        : index(index)
    {
    }
    size_t index;
};

std::unique_ptr<RunLoopSource> SimEventTapBackend::Tap::create_run_loop_source()
{
    std::lock_guard lock(m_backend->m_mutex);
    if (m_backend->m_source_refused)
        return nullptr;
    return std::make_unique<Source>(m_index);
}

std::shared_ptr<SimEventTapBackend> SimEventTapBackend::create()
{
    return std::shared_ptr<SimEventTapBackend>(new SimEventTapBackend());
}

void SimEventTapBackend::set_tap_refused(bool value)
{
    std::lock_guard lock(m_mutex);
    m_tap_refused = value;
}

void SimEventTapBackend::set_source_refused(bool value)
{
    std::lock_guard lock(m_mutex);
    m_source_refused = value;
}

TapEvent SimEventTapBackend::post_button(ButtonTransition transition, int64_t button)
{
    bool const down = transition == ButtonTransition::Pressed;
    uint32_t type = down ? event_type::other_mouse_down : event_type::other_mouse_up;
    if (button == 0)
        type = down ? event_type::left_mouse_down : event_type::left_mouse_up;
    else if (button == 1)
        type = down ? event_type::right_mouse_down : event_type::right_mouse_up;
    TapEvent event;
    {
        std::lock_guard lock(m_mutex);
        event = TapEvent { .id = m_next_event_id++, .type = type, .button_number = button };
    }
    post_event(event);
    return event;
}

bool SimEventTapBackend::any_tap_listening() const
{
    if (m_running == 0)
        return false;
    for (auto const& tap : m_taps) {
        if (tap.record.enabled && tap.source_added && !tap.record.released)
            return true;
    }
    return false;
}

void SimEventTapBackend::post_event(TapEvent event)
{
    std::lock_guard lock(m_mutex);
    if (any_tap_listening())
        m_queue.push_back(event);
    else
        m_delivered.push_back(event);
    m_changed.notify_all();
}

std::vector<TapEvent> SimEventTapBackend::delivered() const
{
    std::lock_guard lock(m_mutex);
    return m_delivered;
}

bool SimEventTapBackend::wait_delivered(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_delivered.size() >= count; });
}

bool SimEventTapBackend::wait_running(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return any_tap_listening(); });
}

std::vector<SimEventTapBackend::TapRecord> SimEventTapBackend::taps() const
{
    std::lock_guard lock(m_mutex);
    std::vector<TapRecord> records;
    for (auto const& tap : m_taps)
        records.push_back(tap.record);
    return records;
}

size_t SimEventTapBackend::running_loops() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

void SimEventTapBackend::stop_run_loops()
{
    std::lock_guard lock(m_mutex);
    ++m_stop_generation;
    m_changed.notify_all();
}

std::unique_ptr<EventTap> SimEventTapBackend::create_tap(
    TapLocation location, TapPlacement placement, TapOption option, uint64_t event_mask, TapCallback callback)
{
    std::lock_guard lock(m_mutex);
    if (m_tap_refused)
        return nullptr;
    m_taps.push_back(TapState { .record = { location, placement, option, event_mask }, .callback = std::move(callback) });
    return std::make_unique<Tap>(shared_from_this(), m_taps.size() - 1);
}

void SimEventTapBackend::add_source_to_current_run_loop(RunLoopSource& source)
{
    std::lock_guard lock(m_mutex);
    m_taps.at(static_cast<Source&>(source).index).source_added = true;
    m_changed.notify_all();
}

void SimEventTapBackend::run_current_run_loop()
{
    std::unique_lock lock(m_mutex);
    uint64_t const generation = m_stop_generation;
    ++m_running;
    m_changed.notify_all();
    for (;;) {
        m_changed.wait(lock, [&] { return !m_queue.empty() || m_stop_generation != generation; });
        if (m_stop_generation != generation)
            break;
        TapEvent event = m_queue.front();
        m_queue.pop_front();
        // The callbacks run without the lock, as the system calls them from the loop.
        std::vector<TapCallback> chain;
        for (auto const& tap : m_taps) {
            if (tap.record.enabled && tap.source_added && !tap.record.released && (tap.record.event_mask & event_mask_bit(event.type)))
                chain.push_back(tap.callback);
        }
        lock.unlock();
        for (auto const& callback : chain)
            event = callback(event.type, event);
        chain.clear();
        lock.lock();
        m_delivered.push_back(event);
        m_changed.notify_all();
    }
    // Events still queued reach the applications without a tap.
    if (--m_running == 0 || !any_tap_listening()) {
        while (!m_queue.empty()) {
            m_delivered.push_back(m_queue.front());
            m_queue.pop_front();
        }
    }
    m_changed.notify_all();
}

}
