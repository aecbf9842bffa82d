#pragma once

// A mounted element tree. The Dom renders its root, keeps every component instance between
// renders, renders dirty instances again on a flush, and writes the result as HTML text: the body,
// and apart from it the head links. Events come back by handler id.
//
// The host's loop is:
//
//     Dom dom(executor, component(App, {}));
//     show(dom.body_html(), dom.head_html());
//     dom.set_on_update([&] { morph(dom.body_html()); });    // after any change of the rendering
//     dom.dispatch(id, Event { "click", "" });               // for each event posted by the page
//
// UI thread only: the Dom, its components, their tasks and the executor's thread are one thread.

#include <runtime/executor.hpp>
#include <ui/callback.hpp>
#include <ui/element.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zo::ui {

class Scope;

// The rendered tree with components resolved into their output: text and tag nodes only, with
// every listener carried as (event, handler id).
struct RenderedNode {
    bool is_text { false };
    // The tag name, or the text of a text node.
    std::string name;
    std::vector<Attribute> attributes;
    std::vector<std::pair<std::string, uint64_t>> listeners;
    std::vector<std::shared_ptr<const RenderedNode>> children;

    const AttributeValue* attribute(std::string_view name) const;
    // The attribute's text; empty for an absent or boolean attribute.
    std::string attribute_text(std::string_view name) const;
    // The handler id of the listener for `event`, or 0.
    uint64_t listener(std::string_view event) const;
    // All text below this node, in document order.
    std::string text_content() const;
};

using RenderedNodes = std::vector<std::shared_ptr<const RenderedNode>>;

class Dom {
public:
    // Renders `root` at once.
    Dom(runtime::Executor&, Element root);
    // Unmounts every component: tasks are destroyed and unmount hooks run.
    ~Dom();
    Dom(const Dom&) = delete;
    Dom& operator=(const Dom&) = delete;

    runtime::Executor& executor() const { return m_executor; }

    const RenderedNodes& body() const { return m_body; }
    const RenderedNodes& head() const { return m_head; }
    std::string body_html() const;
    std::string head_html() const;

    // Calls the handler with this id on behalf of the component that rendered it, then flushes.
    // An id that the current rendering does not carry (from an older render, or never given) is
    // ignored and false is returned.
    bool dispatch(uint64_t handler_id, const Event&);

    // Renders every dirty component again, the shallowest first, and refreshes the HTML.
    void flush();

    // Called after every flush that changed the rendering, whether a dispatch or a task caused it.
    void set_on_update(std::function<void()> on_update) { m_on_update = std::move(on_update); }

    // An element id no other element of this page gets ("zo-1", "zo-2", ...): the same page always
    // hands out the same ids in the same order, so renderings stay comparable.
    std::string next_element_id() { return "zo-" + std::to_string(m_next_element_id++); }

private:
    friend class Scope;

    struct HandlerEntry {
        EventHandler handler;
        std::weak_ptr<Scope> owner;
    };

    void render_scope(Scope&);
    void unmount(Scope&);
    void mark_dirty(Scope&);
    void schedule_flush();
    void rebuild_rendering();
    void resolve_scope(Scope&);
    using HandlerIds = std::unordered_map<const void*, uint64_t>;
    void resolve(const Element&, Scope& owner, const HandlerIds& previous_ids, const std::string& path, RenderedNodes& out, RenderedNodes& head);
    void forget_handlers(Scope&, std::vector<HandlerEntry>* keep);

    runtime::Executor& m_executor;
    Element m_root_element;
    std::shared_ptr<Scope> m_root;
    std::vector<std::weak_ptr<Scope>> m_dirty;
    bool m_flushing { false };
    bool m_flush_posted { false };
    bool m_changed { false };
    std::shared_ptr<bool> m_alive { std::make_shared<bool>(true) };
    std::function<void()> m_on_update;

    RenderedNodes m_body;
    RenderedNodes m_head;
    std::unordered_map<uint64_t, HandlerEntry> m_handlers;
    uint64_t m_next_handler_id { 1 };
    uint64_t m_next_element_id { 1 };
};

}
