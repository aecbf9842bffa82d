#pragma once

// A handler passed to a component or attached to an element. Copies share one function, and two
// callbacks compare equal only when they are copies of each other: a component given the same
// callback again is not rendered again, while a freshly made lambda always counts as a change.
//
// UI thread only.

#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace zo::ui {

template<typename... Args>
class Callback {
public:
    // An absent handler: calling it does nothing.
    Callback() = default;

    template<typename F>
        requires(!std::same_as<std::remove_cvref_t<F>, Callback> && std::invocable<F&, Args...>)
    Callback(F&& function)
        : m_function(std::make_shared<std::function<void(Args...)>>(std::forward<F>(function)))
    {
    }

    void operator()(Args... args) const
    {
        if (m_function)
            (*m_function)(std::forward<Args>(args)...);
    }

    explicit operator bool() const { return static_cast<bool>(m_function); }

    // What identifies this callback and its copies; null for an absent handler.
    const void* identity() const { return m_function.get(); }

    friend bool operator==(const Callback& a, const Callback& b) { return a.m_function == b.m_function; }

private:
    std::shared_ptr<std::function<void(Args...)>> m_function;
};

// A DOM event coming back from the page: its type ("click", "input", "change") and, for inputs and
// selections, the element's value at that moment.
struct Event {
    std::string type;
    std::string value;
};

using MouseEvent = Event;
using InputEvent = Event;
using EventHandler = Callback<const Event&>;

}
