#pragma once

// One mounted component instance: its hook slots, the shared values it offers, its tasks and its
// children. Components never hold a Scope; the hooks of <ui/hooks.hpp> reach the current one.
//
// UI thread only.

#include <ui/dom.hpp>
#include <ui/element.hpp>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zo::runtime {
class TaskScope;
}

namespace zo::ui {

class Dom;

// Stops the program with `message` on standard error and in the log. For programming errors only.
[[noreturn]] void fatal(std::string_view message);

class Scope : public std::enable_shared_from_this<Scope> {
public:
    Scope(Dom&, Scope* parent, std::shared_ptr<const ComponentBase>);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    Dom& dom() const { return *m_dom; }
    Scope* parent() const { return m_parent; }
    bool mounted() const { return m_mounted; }
    size_t depth() const { return m_depth; }

    // The next create-once slot of this render: made by `make` on the first render, the same object
    // on every later one. Slots must be taken in the same order and number on every render.
    template<typename T, typename F>
    T& slot(F&& make)
    {
        if (m_cursor < m_slots.size()) {
            auto* existing = dynamic_cast<Slot<T>*>(m_slots[m_cursor].get());
            if (!existing)
                hook_order_changed(typeid(T));
            ++m_cursor;
            return existing->value;
        }
        if (m_rendered_once)
            hook_order_changed(typeid(T));
        auto slot = std::make_unique<Slot<T>>(std::forward<F>(make));
        auto& value = slot->value;
        m_slots.push_back(std::move(slot));
        ++m_cursor;
        return value;
    }

    // Offers `value` to this scope and its descendants under its type.
    void provide(std::type_index type, std::shared_ptr<void> value);
    // The nearest value of that type offered by this scope or an ancestor, or null.
    void* find_context(std::type_index type) const;

    // Called when the scope unmounts, after its tasks are destroyed, in registration order.
    void on_unmount(std::shared_ptr<std::function<void()>> hook);

    // The tasks this scope owns; they are destroyed when it unmounts.
    runtime::TaskScope& tasks();

    // Renders this scope again on the next flush.
    void mark_dirty();

private:
    friend class Dom;

    struct SlotBase {
        virtual ~SlotBase() = default;
    };
    template<typename T>
    struct Slot final : SlotBase {
        template<typename F>
        explicit Slot(F&& make)
            : value(std::forward<F>(make)())
        {
        }
        T value;
    };

    [[noreturn]] void hook_order_changed(const std::type_info&) const;

    Dom* m_dom;
    Scope* m_parent;
    size_t m_depth;
    std::shared_ptr<const ComponentBase> m_component;
    Element m_rendered;
    std::map<std::string, std::shared_ptr<Scope>> m_children;
    std::vector<std::unique_ptr<SlotBase>> m_slots;
    size_t m_cursor { 0 };
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> m_contexts;
    std::vector<std::shared_ptr<std::function<void()>>> m_unmount_hooks;
    std::unique_ptr<runtime::TaskScope> m_tasks;
    // The output resolved into rendered nodes (children's outputs spliced in) and the head links
    // found in it, kept while neither this scope nor a descendant renders again: unchanged parts of
    // the page are then the same nodes from one rendering to the next.
    RenderedNodes m_resolved;
    RenderedNodes m_resolved_head;
    bool m_resolved_stale { true };
    // The handler ids given out for the listeners in this scope's own output, by callback identity.
    std::unordered_map<const void*, uint64_t> m_handler_ids;
    bool m_rendered_once { false };
    bool m_dirty { false };
    bool m_mounted { true };
};

}
