#pragma once

// A reactive value. A signal is a handle: copies share one value, and writing through a const
// copy is allowed. Reading it while a component renders
// subscribes that component; writing it marks every subscribed component for another render and
// calls the watchers. Reading it anywhere else (a handler, a task) subscribes nothing.
//
// UI thread only.

#include <zo/registration.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace zo::ui {

class Scope;

namespace detail {

// The component being rendered right now, or null.
Scope* rendering_scope();
std::weak_ptr<Scope> weak_scope(Scope&);
void mark_dirty(Scope&);

}

template<typename T>
class Signal {
public:
    explicit Signal(T initial = T {})
        : m_state(std::make_shared<State>(std::move(initial)))
    {
    }

    // The value, subscribing the component being rendered. The reference is good until the next write.
    const T& read() const
    {
        subscribe();
        return m_state->value;
    }
    T get() const { return read(); }
    T operator()() const { return read(); }
    // The value without subscribing.
    const T& peek() const { return m_state->value; }

    void set(T value) const
    {
        m_state->value = std::move(value);
        notify();
    }

    // Changes the value in place, then notifies as `set` does.
    template<typename F>
    void update(F&& change) const
    {
        std::forward<F>(change)(m_state->value);
        notify();
    }

    // How many writes this value has seen.
    uint64_t version() const { return m_state->version; }

    // Calls `watcher` after every write until the subscription goes away.
    [[nodiscard]] zo::Registration watch(std::function<void()> watcher) const
    {
        auto id = ++m_state->next_watch_id;
        m_state->watchers.push_back({ id, std::make_shared<std::function<void()>>(std::move(watcher)) });
        return zo::Registration([weak = std::weak_ptr<State>(m_state), id] {
            if (auto state = weak.lock())
                std::erase_if(state->watchers, [id](auto const& entry) { return entry.first == id; });
        });
    }

    friend bool operator==(const Signal& a, const Signal& b) { return a.m_state == b.m_state; }

private:
    struct State {
        explicit State(T initial)
            : value(std::move(initial))
        {
        }
        T value;
        uint64_t version { 0 };
        std::vector<std::weak_ptr<Scope>> readers;
        uint64_t next_watch_id { 0 };
        std::vector<std::pair<uint64_t, std::shared_ptr<std::function<void()>>>> watchers;
    };

    void subscribe() const
    {
        auto* scope = detail::rendering_scope();
        if (!scope)
            return;
        auto& readers = m_state->readers;
        for (auto const& reader : readers) {
            if (auto locked = reader.lock(); locked.get() == scope)
                return;
        }
        std::erase_if(readers, [](auto const& reader) { return reader.expired(); });
        readers.push_back(detail::weak_scope(*scope));
    }

    void notify() const
    {
        auto state = m_state;
        ++state->version;
        auto readers = state->readers;
        for (auto const& reader : readers) {
            if (auto locked = reader.lock())
                detail::mark_dirty(*locked);
        }
        auto watchers = state->watchers;
        for (auto const& [id, watcher] : watchers)
            (*watcher)();
    }

    std::shared_ptr<State> m_state;
};

}
