#pragma once

// Hooks: what a component keeps between renders. Each hook takes the next create-once slot of the
// component instance being rendered, so a component must call the same hooks in the same order on
// every render (never inside a condition or a loop whose length changes).
//
//     Element Counter(const CounterProps& props)
//     {
//         auto count = use_signal(0);                                   // re-renders readers on write
//         auto doubled = use_memo([&] { return count() * 2; }, count());
//         auto toasts = use_context<ToastManager>();                    // offered by an ancestor
//         use_task([] { return tick(); });                              // started once, ends at unmount
//         return h("button", { on_click([count](auto&) { count.set(count.peek() + 1); }) }, { std::to_string(doubled) });
//     }
//
// UI thread only, during a render; use_context, spawn, use_executor and use_spawner also work in a
// handler, where they act for the component that rendered the handler's element.

#include <runtime/executor.hpp>
#include <runtime/task.hpp>
#include <ui/callback.hpp>
#include <ui/dom.hpp>
#include <ui/element.hpp>
#include <ui/scope.hpp>
#include <ui/signal.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>

namespace zo::ui {

namespace detail {

// The component being rendered, or whose handler runs; null elsewhere.
Scope* current_scope();

inline Scope& require_scope(const char* hook)
{
    auto* scope = current_scope();
    if (!scope)
        fatal(std::string(hook) + " was called outside a component");
    return *scope;
}

[[noreturn]] void missing_context(const std::type_info&);

}

// A create-once value: `make()` runs on the first render; every render returns the same object.
template<typename F>
auto& use_hook(F&& make)
{
    using T = std::decay_t<std::invoke_result_t<F&>>;
    return detail::require_scope("use_hook").slot<T>(std::forward<F>(make));
}

// A reactive value created from `initial` on the first render.
template<typename T>
Signal<T> use_signal(T initial)
{
    return detail::require_scope("use_signal").slot<Signal<T>>([&] { return Signal<T>(std::move(initial)); });
}

// A derived value: `compute()` runs on the first render and again whenever `inputs` differ from
// those of the previous computation.
template<typename F, typename... Inputs>
const auto& use_memo(F&& compute, const Inputs&... inputs)
{
    using T = std::decay_t<std::invoke_result_t<F&>>;
    struct Memo {
        std::tuple<Inputs...> inputs;
        T value;
    };
    auto& memo = detail::require_scope("use_memo").slot<Memo>([&] { return Memo { std::tuple<Inputs...>(inputs...), compute() }; });
    if (memo.inputs != std::tuple<const Inputs&...>(inputs...)) {
        memo.inputs = std::tuple<Inputs...>(inputs...);
        memo.value = compute();
    }
    return memo.value;
}

// Offers the value made by `make()` (on the first render) to this component and every component
// below it, under the value's type. Returns the stored value. `make` may look up values offered
// before it, but takes no hooks itself.
template<typename F>
auto& provide_context(F&& make)
{
    using T = std::decay_t<std::invoke_result_t<F&>>;
    auto& scope = detail::require_scope("provide_context");
    auto& value = scope.slot<std::shared_ptr<T>>([&] {
        auto made = std::make_shared<T>(make());
        scope.provide(typeid(T), made);
        return made;
    });
    return *value;
}

// A copy of the nearest value of type T offered by this component or an ancestor. Shared values
// are handles (signals, shared services), so the copy sees the same state. A missing value is a
// programming error that stops the program, naming the type.
template<typename T>
T use_context()
{
    auto* value = detail::require_scope("use_context").find_context(typeid(T));
    if (!value)
        detail::missing_context(typeid(T));
    return *static_cast<T*>(value);
}

// Runs `on_unmount` when the component unmounts (after its tasks are destroyed). The function given
// on the latest render is the one that runs.
template<typename F>
void use_drop(F&& on_unmount)
{
    auto& scope = detail::require_scope("use_drop");
    auto& hook = scope.slot<std::shared_ptr<std::function<void()>>>([&] {
        auto made = std::make_shared<std::function<void()>>();
        scope.on_unmount(made);
        return made;
    });
    *hook = std::forward<F>(on_unmount);
}

// A callback whose identity stays the same across renders while it always calls the function given
// on the latest render; passing it to a child does not make the child render again.
template<typename... Args, typename F>
Callback<Args...> use_callback(F&& function)
{
    struct Stable {
        std::shared_ptr<std::function<void(Args...)>> latest;
        Callback<Args...> callback;
    };
    auto& stable = detail::require_scope("use_callback").slot<Stable>([] {
        auto latest = std::make_shared<std::function<void(Args...)>>();
        return Stable { latest, Callback<Args...>([latest](Args... args) { (*latest)(std::forward<Args>(args)...); }) };
    });
    *stable.latest = std::forward<F>(function);
    return stable.callback;
}

runtime::Executor& use_executor();

// An element id of this component instance, unique in its page and the same on every render: for
// aria-controls, aria-labelledby and the like.
const std::string& use_id();

// Spawns tasks into one component's scope from anywhere (another component's task, a handler), for
// as long as that component is mounted; afterwards a spawned task is dropped without running.
class Spawner {
public:
    Spawner() = default;
    explicit Spawner(Scope& scope)
        : m_scope(scope.weak_from_this())
    {
    }

    // True when the task was handed to the scope.
    bool spawn(runtime::Task task) const;
    bool alive() const;

    friend bool operator==(const Spawner& a, const Spawner& b) { return !a.m_scope.owner_before(b.m_scope) && !b.m_scope.owner_before(a.m_scope); }

private:
    std::weak_ptr<Scope> m_scope;
};

// The spawner of the current component.
Spawner use_spawner();

// Starts `task` as a task of the current component; it is destroyed when the component unmounts.
// In an unmount hook the task is dropped without running.
void spawn(runtime::Task task);

// Starts the task made by `make()` once, on the first render.
template<typename F>
void use_task(F&& make)
{
    struct Started { };
    auto& scope = detail::require_scope("use_task");
    scope.slot<Started>([&] {
        scope.tasks().spawn(scope.dom().executor(), std::forward<F>(make)());
        return Started {};
    });
}

}
