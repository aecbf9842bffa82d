#include <ui/dom.hpp>
#include <ui/html.hpp>
#include <ui/scope.hpp>

#include <runtime/task.hpp>
#include <zo/log.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace zo::ui {

namespace {

constexpr std::string_view log_target = "zo::ui::dom";

// A flush that keeps finding dirty components after this many renders is a component writing the
// state it reads on every render.
constexpr size_t max_renders_per_flush = 10000;

thread_local Scope* t_rendering = nullptr;
thread_local Scope* t_current = nullptr;

class ScopeGuard {
public:
    ScopeGuard(Scope* current, Scope* rendering)
        : m_previous_current(std::exchange(t_current, current))
        , m_previous_rendering(std::exchange(t_rendering, rendering))
    {
    }
    ~ScopeGuard()
    {
        t_current = m_previous_current;
        t_rendering = m_previous_rendering;
    }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

private:
    Scope* m_previous_current;
    Scope* m_previous_rendering;
};

// The keys that an earlier sibling already has: those siblings lose their identity. Sorted once,
// not a set grown child by child, since keyed lists are the long ones.
std::vector<bool> repeated_keys(const Node& node)
{
    std::vector<std::pair<std::string_view, size_t>> keys;
    for (size_t index = 0; index < node.children.size(); ++index) {
        auto const& child = node.children[index];
        if (!child.empty() && child->key)
            keys.emplace_back(*child->key, index);
    }
    std::vector<bool> repeated;
    if (keys.size() < 2)
        return repeated;
    std::sort(keys.begin(), keys.end());
    for (size_t i = 1; i < keys.size(); ++i) {
        if (keys[i].first != keys[i - 1].first)
            continue;
        repeated.resize(node.children.size());
        repeated[keys[i].second] = true;
    }
    return repeated;
}

// Calls `visit(child, path)` for every child of `node`. A child's path is its parent's path plus
// its key, or its index when it has none, so that keyed children keep their path when siblings
// are reordered. Keys are length-prefixed so that no key can imitate a deeper path.
template<typename F>
void for_each_child(const Node& node, const std::string& path, F&& visit)
{
    // Index segments cannot repeat, nor look like a key's: only keys need the check.
    auto const repeated = repeated_keys(node);
    std::string child_path;
    for (size_t index = 0; index < node.children.size(); ++index) {
        auto const& child = node.children[index];
        if (child.empty())
            continue;
        child_path.assign(path);
        child_path += '/';
        if (child->key) {
            auto const segment_start = child_path.size();
            child_path += 'k';
            child_path += std::to_string(child->key->size());
            child_path += ':';
            child_path += *child->key;
            if (index < repeated.size() && repeated[index]) {
                log::warn(log_target, "Duplicate key {} among siblings; the later ones lose their identity", std::string_view(child_path).substr(segment_start));
                child_path += '~';
                child_path += std::to_string(index);
            }
        } else {
            child_path += '#';
            child_path += std::to_string(index);
        }
        visit(child, child_path);
    }
}

template<typename F>
void for_each_component(const Element& element, const std::string& path, F& visit)
{
    if (element.empty())
        return;
    auto const& node = *element.node();
    if (node.kind == NodeKind::Component) {
        visit(node, path);
        return;
    }
    for_each_child(node, path, [&](const Element& child, const std::string& child_path) { for_each_component(child, child_path, visit); });
}

}

void fatal(std::string_view message)
{
    log::error(log_target, "{}", message);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

namespace detail {

Scope* rendering_scope() { return t_rendering; }
Scope* current_scope() { return t_current; }
std::weak_ptr<Scope> weak_scope(Scope& scope) { return scope.weak_from_this(); }
void mark_dirty(Scope& scope) { scope.mark_dirty(); }

}

Scope::Scope(Dom& dom, Scope* parent, std::shared_ptr<const ComponentBase> component)
    : m_dom(&dom)
    , m_parent(parent)
    , m_depth(parent ? parent->m_depth + 1 : 0)
    , m_component(std::move(component))
{
}

Scope::~Scope() = default;

void Scope::provide(std::type_index type, std::shared_ptr<void> value)
{
    for (auto& [existing, held] : m_contexts) {
        if (existing == type) {
            held = std::move(value);
            return;
        }
    }
    m_contexts.emplace_back(type, std::move(value));
}

void* Scope::find_context(std::type_index type) const
{
    for (auto const* scope = this; scope; scope = scope->m_parent) {
        for (auto const& [existing, held] : scope->m_contexts) {
            if (existing == type)
                return held.get();
        }
    }
    return nullptr;
}

void Scope::on_unmount(std::shared_ptr<std::function<void()>> hook) { m_unmount_hooks.push_back(std::move(hook)); }

runtime::TaskScope& Scope::tasks()
{
    if (!m_tasks)
        m_tasks = std::make_unique<runtime::TaskScope>();
    return *m_tasks;
}

void Scope::mark_dirty()
{
    if (m_mounted)
        m_dom->mark_dirty(*this);
}

void Scope::hook_order_changed(const std::type_info& type) const
{
    fatal(fmt::format("Hooks of {} were taken in a different order or number than on its first render (slot {} of type {})",
        m_component ? m_component->name() : std::string("the root"), m_cursor, detail::demangle(type)));
}

Dom::Dom(runtime::Executor& executor, Element root)
    : m_executor(executor)
    , m_root_element(std::move(root))
    , m_root(std::make_shared<Scope>(*this, nullptr, nullptr))
{
    m_root->m_dirty = true;
    m_dirty.push_back(m_root);
    flush();
}

Dom::~Dom()
{
    *m_alive = false;
    if (m_root)
        unmount(*m_root);
}

void Dom::mark_dirty(Scope& scope)
{
    if (scope.m_dirty)
        return;
    scope.m_dirty = true;
    m_dirty.push_back(scope.weak_from_this());
    schedule_flush();
}

void Dom::schedule_flush()
{
    if (m_flushing || m_flush_posted)
        return;
    m_flush_posted = true;
    m_executor.post([this, alive = std::weak_ptr<bool>(m_alive)] {
        if (alive.expired())
            return;
        m_flush_posted = false;
        flush();
    });
}

void Dom::flush()
{
    if (m_flushing)
        return;
    m_flushing = true;
    size_t renders = 0;
    for (;;) {
        std::shared_ptr<Scope> next;
        std::erase_if(m_dirty, [](auto const& weak) {
            auto scope = weak.lock();
            return !scope || !scope->m_dirty || !scope->m_mounted;
        });
        for (auto const& weak : m_dirty) {
            auto scope = weak.lock();
            if (!next || scope->m_depth < next->m_depth)
                next = std::move(scope);
        }
        if (!next)
            break;
        if (++renders > max_renders_per_flush)
            fatal(fmt::format("Rendering does not settle: {} keeps being marked dirty while it renders",
                next->m_component ? next->m_component->name() : std::string("the root")));
        render_scope(*next);
    }
    m_dirty.clear();
    m_flushing = false;
    if (m_changed) {
        m_changed = false;
        rebuild_rendering();
        if (m_on_update)
            m_on_update();
    }
}

void Dom::render_scope(Scope& scope)
{
    scope.m_dirty = false;
    m_changed = true;
    // A stale scope's ancestors are stale already.
    for (auto* stale = &scope; stale && !stale->m_resolved_stale; stale = stale->m_parent)
        stale->m_resolved_stale = true;
    Element output;
    {
        ScopeGuard guard(&scope, &scope);
        scope.m_cursor = 0;
        output = scope.m_component ? scope.m_component->render() : m_root_element;
        if (scope.m_rendered_once && scope.m_cursor != scope.m_slots.size())
            scope.hook_order_changed(typeid(void));
        scope.m_rendered_once = true;
    }
    scope.m_rendered = output;

    auto previous = std::move(scope.m_children);
    scope.m_children.clear();
    auto visit = [&](const Node& node, const std::string& path) {
        if (auto found = previous.find(path); found != previous.end() && found->second->m_component->same_function(*node.component)) {
            // The child moves over with its map entry: a list of many rendered again allocates nothing.
            auto entry = previous.extract(found);
            auto& child = *entry.mapped();
            bool const props_changed = !child.m_component->same_props(*node.component);
            child.m_component = node.component;
            if (props_changed || child.m_dirty)
                render_scope(child);
            scope.m_children.insert(std::move(entry));
            return;
        }
        auto child = std::make_shared<Scope>(*this, &scope, node.component);
        render_scope(*child);
        scope.m_children.emplace(path, std::move(child));
    };
    for_each_component(output, "", visit);
    for (auto& [path, child] : previous)
        unmount(*child);
}

void Dom::unmount(Scope& scope)
{
    if (!scope.m_mounted)
        return;
    scope.m_mounted = false;
    scope.m_dirty = false;
    for (auto& [path, child] : scope.m_children)
        unmount(*child);
    scope.m_children.clear();
    forget_handlers(scope, nullptr);
    scope.m_resolved.clear();
    scope.m_resolved_head.clear();
    ScopeGuard guard(&scope, nullptr);
    scope.m_tasks.reset();
    for (auto const& hook : scope.m_unmount_hooks)
        (*hook)();
    scope.m_unmount_hooks.clear();
    while (!scope.m_slots.empty())
        scope.m_slots.pop_back();
    scope.m_contexts.clear();
}

void Dom::forget_handlers(Scope& scope, std::vector<HandlerEntry>* keep)
{
    for (auto const& [identity, id] : scope.m_handler_ids) {
        auto found = m_handlers.find(id);
        if (found == m_handlers.end())
            continue;
        if (keep)
            keep->push_back(std::move(found->second));
        m_handlers.erase(found);
    }
}

void Dom::resolve_scope(Scope& scope)
{
    if (!scope.m_resolved_stale)
        return;
    // The previous handlers stay alive until the new ids are given out, so that no new callback
    // can take over the address, and with it the id, of one that an older page still shows.
    std::vector<HandlerEntry> previous_handlers;
    forget_handlers(scope, &previous_handlers);
    auto const previous_ids = std::exchange(scope.m_handler_ids, {});
    scope.m_resolved.clear();
    scope.m_resolved_head.clear();
    resolve(scope.m_rendered, scope, previous_ids, "", scope.m_resolved, scope.m_resolved_head);
    scope.m_resolved_stale = false;
}

void Dom::resolve(const Element& element, Scope& owner, const HandlerIds& previous_ids, const std::string& path, RenderedNodes& out, RenderedNodes& head)
{
    if (element.empty())
        return;
    auto const& node = *element.node();
    switch (node.kind) {
    case NodeKind::Text: {
        auto text = std::make_shared<RenderedNode>();
        text->is_text = true;
        text->name = node.name;
        out.push_back(std::move(text));
        return;
    }
    case NodeKind::Component: {
        auto& child = *owner.m_children.at(path);
        resolve_scope(child);
        out.insert(out.end(), child.m_resolved.begin(), child.m_resolved.end());
        head.insert(head.end(), child.m_resolved_head.begin(), child.m_resolved_head.end());
        return;
    }
    case NodeKind::Fragment:
        for_each_child(node, path, [&](const Element& child, const std::string& child_path) { resolve(child, owner, previous_ids, child_path, out, head); });
        return;
    case NodeKind::Tag:
    case NodeKind::Head: {
        auto rendered = std::make_shared<RenderedNode>();
        rendered->name = node.name;
        rendered->attributes = node.attributes;
        for (auto const& listener : node.listeners) {
            if (!listener.handler)
                continue;
            auto [entry, inserted] = owner.m_handler_ids.try_emplace(listener.handler.identity(), 0);
            if (inserted) {
                auto previous = previous_ids.find(listener.handler.identity());
                entry->second = previous != previous_ids.end() ? previous->second : m_next_handler_id++;
            }
            m_handlers.try_emplace(entry->second, HandlerEntry { listener.handler, owner.weak_from_this() });
            rendered->listeners.emplace_back(listener.event, entry->second);
        }
        for_each_child(node, path, [&](const Element& child, const std::string& child_path) {
            resolve(child, owner, previous_ids, child_path, rendered->children, head);
        });
        (node.kind == NodeKind::Head ? head : out).push_back(std::move(rendered));
        return;
    }
    }
}

void Dom::rebuild_rendering()
{
    resolve_scope(*m_root);
    m_body = m_root->m_resolved;
    m_head = m_root->m_resolved_head;
}

bool Dom::dispatch(uint64_t handler_id, const Event& event)
{
    auto found = m_handlers.find(handler_id);
    if (found == m_handlers.end()) {
        log::debug(log_target, "Ignored a {} event for handler {}, which the page no longer has", event.type, handler_id);
        return false;
    }
    auto handler = found->second.handler;
    auto owner = found->second.owner.lock();
    if (!owner || !owner->m_mounted)
        return false;
    {
        ScopeGuard guard(owner.get(), nullptr);
        handler(event);
    }
    flush();
    return true;
}

std::string Dom::body_html() const { return to_html(m_body); }
std::string Dom::head_html() const { return to_html(m_head); }

const AttributeValue* RenderedNode::attribute(std::string_view wanted) const
{
    for (auto const& attribute : attributes) {
        if (attribute.name == wanted)
            return &attribute.value;
    }
    return nullptr;
}

std::string RenderedNode::attribute_text(std::string_view wanted) const
{
    auto const* value = attribute(wanted);
    auto const* text = value ? std::get_if<std::string>(value) : nullptr;
    return text ? *text : std::string();
}

uint64_t RenderedNode::listener(std::string_view event) const
{
    for (auto const& [name, id] : listeners) {
        if (name == event)
            return id;
    }
    return 0;
}

std::string RenderedNode::text_content() const
{
    if (is_text)
        return name;
    std::string text;
    for (auto const& child : children)
        text += child->text_content();
    return text;
}

}
