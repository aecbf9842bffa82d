#include <runtime/serial_queue.hpp>

#include <zo/log.hpp>

#include <asio/steady_timer.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>

namespace zo::runtime {

namespace {
constexpr std::string_view log_target = "zo::runtime::serial_queue";
}

struct SerialQueue::State {
    explicit State(BackgroundRuntime& background)
        : runtime(background)
    {
    }

    BackgroundRuntime& runtime;
    mutable std::mutex mutex;
    mutable std::condition_variable job_ended;
    std::deque<std::function<void()>> jobs;
    // Whether a handler of the runtime is taking jobs now; at most one is.
    bool draining { false };
    // Counted from the start, so that a wait can name the last job it waits for.
    uint64_t queued { 0 };
    uint64_t ended { 0 };
};

SerialQueue::SerialQueue(BackgroundRuntime& runtime)
    : m_state(std::make_shared<State>(runtime))
{
}

void SerialQueue::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_state->mutex);
        ++m_state->queued;
    }
    enqueue(m_state, std::move(job));
}

void SerialQueue::post_after(Duration delay, std::function<void()> job)
{
    {
        std::lock_guard lock(m_state->mutex);
        ++m_state->queued;
    }
    auto timer = std::make_shared<asio::steady_timer>(m_state->runtime.io_context(), delay);
    timer->async_wait([state = m_state, timer, job = std::move(job)](std::error_code const&) mutable { enqueue(state, std::move(job)); });
}

// The job is counted as queued already.
void SerialQueue::enqueue(const std::shared_ptr<State>& state, std::function<void()> job)
{
    bool start = false;
    {
        std::lock_guard lock(state->mutex);
        state->jobs.push_back(std::move(job));
        start = !std::exchange(state->draining, true);
    }
    if (start)
        state->runtime.spawn([state] { run_next(state); });
}

void SerialQueue::run_next(const std::shared_ptr<State>& state)
{
    std::function<void()> job;
    {
        std::lock_guard lock(state->mutex);
        job = std::move(state->jobs.front());
        state->jobs.pop_front();
    }
    try {
        job();
    } catch (const std::exception& error) {
        zo::log::error(log_target, "A queued job failed: {}", error.what());
    } catch (...) {
        zo::log::error(log_target, "A queued job failed");
    }
    // What the job holds goes before it counts as ended.
    job = nullptr;

    bool more = false;
    {
        std::lock_guard lock(state->mutex);
        ++state->ended;
        more = !state->jobs.empty();
        state->draining = more;
    }
    state->job_ended.notify_all();
    // The next job is a handler of its own, behind whatever else was posted meanwhile.
    if (more)
        state->runtime.spawn([state] { run_next(state); });
}

bool SerialQueue::wait_idle(Duration timeout) const
{
    std::unique_lock lock(m_state->mutex);
    auto const last = m_state->queued;
    return m_state->job_ended.wait_for(lock, timeout, [&] { return m_state->ended >= last; });
}

size_t SerialQueue::unfinished() const
{
    std::lock_guard lock(m_state->mutex);
    return static_cast<size_t>(m_state->queued - m_state->ended);
}

}
