#include <runtime/notify.hpp>

#include <algorithm>
#include <mutex>
#include <vector>

namespace zo::runtime {

namespace detail {

struct NotifyEntry {
    // Held while the callback runs, so that unsubscribing from another thread waits for it; the
    // callback itself may unsubscribe, hence recursive.
    std::recursive_mutex mutex;
    std::function<void()> callback;
    bool pending { true };
};

struct NotifyCore {
    std::mutex mutex;
    std::vector<std::shared_ptr<NotifyEntry>> waiters;
};

}

Notify::Notify()
    : m_core(std::make_shared<detail::NotifyCore>())
{
}

void Notify::notify_waiters() const
{
    std::vector<std::shared_ptr<detail::NotifyEntry>> waiters;
    {
        std::lock_guard lock(m_core->mutex);
        waiters.swap(m_core->waiters);
    }
    for (auto& entry : waiters) {
        std::function<void()> callback;
        std::lock_guard lock(entry->mutex);
        if (!entry->pending)
            continue;
        entry->pending = false;
        callback = std::move(entry->callback);
        callback();
    }
}

Notify::Subscription Notify::subscribe(std::function<void()> callback) const
{
    auto entry = std::make_shared<detail::NotifyEntry>();
    entry->callback = std::move(callback);
    {
        std::lock_guard lock(m_core->mutex);
        m_core->waiters.push_back(entry);
    }
    return Subscription(m_core, std::move(entry));
}

size_t Notify::waiter_count() const
{
    std::lock_guard lock(m_core->mutex);
    return m_core->waiters.size();
}

Notify::Subscription::Subscription(std::weak_ptr<detail::NotifyCore> core, std::shared_ptr<detail::NotifyEntry> entry)
    : m_core(std::move(core))
    , m_entry(std::move(entry))
{
}

Notify::Subscription::Subscription(Subscription&& other) noexcept
    : m_core(std::move(other.m_core))
    , m_entry(std::move(other.m_entry))
{
}

Notify::Subscription& Notify::Subscription::operator=(Subscription&& other) noexcept
{
    if (this != &other) {
        reset();
        m_core = std::move(other.m_core);
        m_entry = std::move(other.m_entry);
    }
    return *this;
}

Notify::Subscription::~Subscription() { reset(); }

bool Notify::Subscription::pending() const
{
    if (!m_entry)
        return false;
    std::lock_guard lock(m_entry->mutex);
    return m_entry->pending;
}

void Notify::Subscription::reset()
{
    if (!m_entry)
        return;
    if (auto core = m_core.lock()) {
        std::lock_guard lock(core->mutex);
        std::erase(core->waiters, m_entry);
    }
    std::function<void()> callback;
    {
        std::lock_guard lock(m_entry->mutex);
        m_entry->pending = false;
        callback = std::move(m_entry->callback);
    }
    m_entry.reset();
    m_core.reset();
}

NotifyAwaiter::~NotifyAwaiter()
{
    if (m_wakeup)
        m_wakeup->cancel();
}

void NotifyAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    m_wakeup = std::make_shared<detail::Wakeup>(detail::Resumer(handle));
    m_subscription = m_notify.subscribe([wakeup = m_wakeup] { wakeup->fire(); });
}

}
