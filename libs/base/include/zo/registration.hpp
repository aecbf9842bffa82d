#pragma once

// Keeps something registered (a watch, a hot key, a handler, a signal's reader) for as long as it
// lives, and cancels it when it goes. Move-only. The thread that drops it runs the cancel.

#include <functional>
#include <utility>

namespace zo {

class Registration {
public:
    Registration() = default;
    explicit Registration(std::function<void()> cancel)
        : m_cancel(std::move(cancel))
    {
    }
    Registration(Registration&& other) noexcept
        : m_cancel(std::exchange(other.m_cancel, nullptr))
    {
    }
    Registration& operator=(Registration&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_cancel = std::exchange(other.m_cancel, nullptr);
        }
        return *this;
    }
    Registration(Registration const&) = delete;
    Registration& operator=(Registration const&) = delete;
    ~Registration() { reset(); }

    void reset()
    {
        if (auto cancel = std::exchange(m_cancel, nullptr))
            cancel();
    }
    bool active() const { return static_cast<bool>(m_cancel); }

private:
    std::function<void()> m_cancel;
};

}
