#pragma once

// Shared<T>: one value shared by every copy of the handle, behind one mutex. `write()` returns a
// guard that gives exclusive access for as long as it lives. This is how pages hold services:
//
//     services.glasses.write()->set_listener(sender);    // locked for this one call
//
// A guard destroyed while an exception unwinds through its holder poisons the mutex: the value may
// be half-changed, so every later `write()` prints "Mutex poisoned" and aborts the program.
//
// Slot<T> is the same with a few conveniences, for the small slots inside services (`listener`,
// `writer`) that their background work shares.
//
// Every function may be called from any thread. Never hold a guard across a wait (a co_await, a
// blocking receive), and never hold two.

#include <exception>
#include <memory>
#include <mutex>
#include <utility>

namespace zo::runtime {

namespace detail {
[[noreturn]] void abort_poisoned();
}

template<typename T>
class Shared {
    struct Core {
        template<typename... Args>
        explicit Core(Args&&... args)
            : value(std::forward<Args>(args)...)
        {
        }
        std::mutex mutex;
        bool poisoned { false };
        T value;
    };

public:
    class [[nodiscard]] Guard {
    public:
        Guard(Guard&& other) noexcept
            : m_core(std::exchange(other.m_core, nullptr))
            , m_exceptions(other.m_exceptions)
        {
        }
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        ~Guard()
        {
            if (!m_core)
                return;
            if (std::uncaught_exceptions() > m_exceptions)
                m_core->poisoned = true;
            m_core->mutex.unlock();
        }

        T& operator*() const { return m_core->value; }
        T* operator->() const { return &m_core->value; }

    private:
        friend class Shared;
        explicit Guard(Core* core)
            : m_core(core)
            , m_exceptions(std::uncaught_exceptions())
        {
        }
        Core* m_core;
        int m_exceptions;
    };

    explicit Shared(T value)
        : m_core(std::make_shared<Core>(std::move(value)))
    {
    }
    template<typename... Args>
    explicit Shared(std::in_place_t, Args&&... args)
        : m_core(std::make_shared<Core>(std::forward<Args>(args)...))
    {
    }

    // Blocks until the value is free. Aborts with "Mutex poisoned" when a holder failed.
    Guard write() const
    {
        m_core->mutex.lock();
        if (m_core->poisoned) {
            m_core->mutex.unlock();
            detail::abort_poisoned();
        }
        return Guard(m_core.get());
    }

    // True when both handles share one value.
    bool same_as(const Shared& other) const { return m_core == other.m_core; }

private:
    std::shared_ptr<Core> m_core;
};

template<typename T>
class Slot {
public:
    using Guard = typename Shared<T>::Guard;

    Slot()
        : m_shared(std::in_place)
    {
    }
    explicit Slot(T value)
        : m_shared(std::move(value))
    {
    }

    Guard lock() const { return m_shared.write(); }

    // Replaces the value; the old one is destroyed after the lock is released.
    void set(T value) const
    {
        {
            auto guard = m_shared.write();
            std::swap(*guard, value);
        }
    }
    T get() const { return *m_shared.write(); }
    // Moves the value out and leaves a default one.
    T take() const
    {
        T value {};
        auto guard = m_shared.write();
        std::swap(*guard, value);
        return value;
    }

private:
    Shared<T> m_shared;
};

}
