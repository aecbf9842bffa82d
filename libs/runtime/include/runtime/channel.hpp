#pragma once

// Unbounded channels: many senders, one receiver. Sending never blocks; a value sent after the
// receiver is gone is dropped and `send` says so. The receiver sees the end (nullopt) once every
// sender is gone and everything sent before has been received.
//
//     auto [sender, receiver] = zo::runtime::channel<DeviceList>();
//
// Sender: copyable, any thread. Receiver: move-only, used by one thread at a time, either by a task
// (`co_await receiver.recv()`, which wakes the task's executor when a value arrives) or by a plain
// thread (`recv_blocking()`).
//
// oneshot<T>() is the reply channel of one request: at most one value, then the end.

#include <runtime/task.hpp>

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zo::runtime {

namespace detail {

template<typename T>
struct ChannelCore {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<T> queue;
    size_t senders { 1 };
    bool receiver_alive { true };
    // The task waiting in recv(), if any. Its resume is posted under `mutex`, which the waiting
    // awaiter's destructor also takes, so no post can reach a destroyed task's executor.
    std::optional<Resumer> waiter;

    bool ended() const { return queue.empty() && senders == 0; }
    void wake()
    {
        if (waiter) {
            waiter->post();
            waiter.reset();
        }
        arrived.notify_one();
    }
};

}

template<typename T>
class Receiver;

template<typename T>
class Sender {
public:
    // A sender connected to nothing: every send returns false.
    Sender() = default;

    Sender(const Sender& other)
        : m_core(other.m_core)
    {
        if (m_core) {
            std::lock_guard lock(m_core->mutex);
            ++m_core->senders;
        }
    }
    Sender(Sender&& other) noexcept
        : m_core(std::exchange(other.m_core, nullptr))
    {
    }
    Sender& operator=(Sender other) noexcept
    {
        std::swap(m_core, other.m_core);
        return *this;
    }
    ~Sender() { release(); }

    // Any thread. Never blocks. False when the receiver is gone; the value is then dropped.
    bool send(T value) const
    {
        if (!m_core)
            return false;
        std::lock_guard lock(m_core->mutex);
        if (!m_core->receiver_alive)
            return false;
        m_core->queue.push_back(std::move(value));
        m_core->wake();
        return true;
    }

    // Any thread. True once the receiver is gone (or for a sender connected to nothing).
    bool is_closed() const
    {
        if (!m_core)
            return true;
        std::lock_guard lock(m_core->mutex);
        return !m_core->receiver_alive;
    }

private:
    template<typename U>
    friend std::pair<Sender<U>, Receiver<U>> channel();

    explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core)
        : m_core(std::move(core))
    {
    }
    void release()
    {
        if (!m_core)
            return;
        {
            std::lock_guard lock(m_core->mutex);
            if (--m_core->senders == 0) {
                m_core->wake();
                m_core->arrived.notify_all();
            }
        }
        m_core.reset();
    }

    std::shared_ptr<detail::ChannelCore<T>> m_core;
};

template<typename T>
class Receiver {
public:
    class [[nodiscard]] RecvAwaiter {
    public:
        explicit RecvAwaiter(std::shared_ptr<detail::ChannelCore<T>> core)
            : m_core(std::move(core))
        {
        }
        RecvAwaiter(const RecvAwaiter&) = delete;
        RecvAwaiter& operator=(const RecvAwaiter&) = delete;
        // A task destroyed while waiting unregisters here, so a later send resumes nothing.
        ~RecvAwaiter()
        {
            if (m_waiting) {
                std::lock_guard lock(m_core->mutex);
                m_core->waiter.reset();
            }
        }

        bool await_ready() const
        {
            std::lock_guard lock(m_core->mutex);
            return !m_core->queue.empty() || m_core->senders == 0;
        }
        bool await_suspend(std::coroutine_handle<> handle)
        {
            std::lock_guard lock(m_core->mutex);
            if (!m_core->queue.empty() || m_core->senders == 0)
                return false;
            m_core->waiter.emplace(handle);
            m_waiting = true;
            return true;
        }
        std::optional<T> await_resume()
        {
            std::lock_guard lock(m_core->mutex);
            m_waiting = false;
            m_core->waiter.reset();
            return pop(*m_core);
        }

    private:
        std::shared_ptr<detail::ChannelCore<T>> m_core;
        bool m_waiting { false };
    };

    Receiver(Receiver&& other) noexcept
        : m_core(std::exchange(other.m_core, nullptr))
    {
    }
    Receiver& operator=(Receiver other) noexcept
    {
        std::swap(m_core, other.m_core);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    ~Receiver()
    {
        if (!m_core)
            return;
        std::deque<T> dropped;
        std::lock_guard lock(m_core->mutex);
        m_core->receiver_alive = false;
        dropped.swap(m_core->queue);
    }

    // In a task: the next value, or nullopt at the end. Resumes on the task's executor.
    RecvAwaiter recv() { return RecvAwaiter(m_core); }

    // The next value if one is queued; nullopt when none is (see is_ended()).
    std::optional<T> try_recv()
    {
        std::lock_guard lock(m_core->mutex);
        return pop(*m_core);
    }

    // For plain threads: blocks until a value arrives or the end is reached (nullopt).
    std::optional<T> recv_blocking()
    {
        std::unique_lock lock(m_core->mutex);
        m_core->arrived.wait(lock, [&] { return !m_core->queue.empty() || m_core->senders == 0; });
        return pop(*m_core);
    }

    // As recv_blocking, but gives up after `timeout` with nullopt.
    template<typename Rep, typename Period>
    std::optional<T> recv_blocking_for(std::chrono::duration<Rep, Period> timeout)
    {
        std::unique_lock lock(m_core->mutex);
        m_core->arrived.wait_for(lock, timeout, [&] { return !m_core->queue.empty() || m_core->senders == 0; });
        return pop(*m_core);
    }

    // True when every sender is gone and nothing is left to receive.
    bool is_ended() const
    {
        std::lock_guard lock(m_core->mutex);
        return m_core->ended();
    }

private:
    template<typename U>
    friend std::pair<Sender<U>, Receiver<U>> channel();

    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core)
        : m_core(std::move(core))
    {
    }
    static std::optional<T> pop(detail::ChannelCore<T>& core)
    {
        if (core.queue.empty())
            return std::nullopt;
        std::optional<T> value(std::move(core.queue.front()));
        core.queue.pop_front();
        return value;
    }

    std::shared_ptr<detail::ChannelCore<T>> m_core;
};

template<typename T>
std::pair<Sender<T>, Receiver<T>> channel()
{
    auto core = std::make_shared<detail::ChannelCore<T>>();
    return { Sender<T>(core), Receiver<T>(core) };
}

// The sending end of a one-shot reply. Move-only; dropping it unsent ends the reply with nothing.
template<typename T>
class OneshotSender {
public:
    OneshotSender() = default;
    explicit OneshotSender(Sender<T> sender)
        : m_sender(std::move(sender))
    {
    }
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&&) noexcept = default;
    OneshotSender(const OneshotSender&) = delete;
    OneshotSender& operator=(const OneshotSender&) = delete;

    // Any thread. Sends the one value and closes; false when the receiver is gone or a value was
    // already sent.
    bool send(T value)
    {
        Sender<T> sender = std::move(m_sender);
        return sender.send(std::move(value));
    }

private:
    Sender<T> m_sender;
};

// The receiving end of a one-shot reply: the value, or nullopt when the sender went away without
// sending.
template<typename T>
class OneshotReceiver {
public:
    explicit OneshotReceiver(Receiver<T> receiver)
        : m_receiver(std::move(receiver))
    {
    }

    // In a task: `std::optional<T> reply = co_await receiver;`
    auto operator co_await() & { return m_receiver.recv(); }
    auto operator co_await() && { return m_receiver.recv(); }
    // For plain threads, or a UI call that must wait for the reply.
    std::optional<T> recv_blocking() { return m_receiver.recv_blocking(); }
    std::optional<T> try_recv() { return m_receiver.try_recv(); }

private:
    Receiver<T> m_receiver;
};

template<typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot()
{
    auto [sender, receiver] = channel<T>();
    return { OneshotSender<T>(std::move(sender)), OneshotReceiver<T>(std::move(receiver)) };
}

}
