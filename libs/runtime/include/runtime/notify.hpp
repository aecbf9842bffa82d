#pragma once

// A wake-all notification (the renderer supervisor's stop signal). `notify_waiters` wakes every
// waiter present at that moment. A signal with no waiter is not remembered, and a waiter that
// arrives after a signal is not woken by it. Copies share one notification.
//
// Every function may be called from any thread.

#include <runtime/task.hpp>

#include <coroutine>
#include <functional>
#include <memory>

namespace zo::runtime {

namespace detail {
struct NotifyCore;
struct NotifyEntry;
}

class NotifyAwaiter;

class Notify {
public:
    // A registered callback. Destroying it unsubscribes; when the callback is running on another
    // thread at that moment, the destructor waits for it to return.
    class [[nodiscard]] Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&&) noexcept;
        Subscription& operator=(Subscription&&) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription();

        // True until the callback has been called or the subscription dropped.
        bool pending() const;
        void reset();

    private:
        friend class Notify;
        Subscription(std::weak_ptr<detail::NotifyCore>, std::shared_ptr<detail::NotifyEntry>);
        std::weak_ptr<detail::NotifyCore> m_core;
        std::shared_ptr<detail::NotifyEntry> m_entry;
    };

    Notify();

    // Calls every current subscriber's callback on this thread, each once, and resumes every task
    // waiting in `notified()` on its own executor.
    void notify_waiters() const;

    // Registers a one-time callback for the next notify_waiters. The callback runs on the notifying
    // thread and should only hand work over (post to an io_context or an executor).
    Subscription subscribe(std::function<void()> callback) const;

    // In a task: `co_await stop.notified();` waits for the next notify_waiters.
    NotifyAwaiter notified() const;

    // How many waiters a notify_waiters would wake now.
    size_t waiter_count() const;

private:
    std::shared_ptr<detail::NotifyCore> m_core;
};

// Awaitable of Notify::notified. It registers when the task suspends, so only a notify_waiters
// after that point wakes it.
class [[nodiscard]] NotifyAwaiter {
public:
    explicit NotifyAwaiter(Notify notify)
        : m_notify(std::move(notify))
    {
    }
    NotifyAwaiter(const NotifyAwaiter&) = delete;
    NotifyAwaiter& operator=(const NotifyAwaiter&) = delete;
    ~NotifyAwaiter();

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() const noexcept { }

private:
    Notify m_notify;
    std::shared_ptr<detail::Wakeup> m_wakeup;
    Notify::Subscription m_subscription;
};

inline NotifyAwaiter Notify::notified() const { return NotifyAwaiter(*this); }

}
