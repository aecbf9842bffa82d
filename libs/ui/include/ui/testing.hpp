#pragma once

// The headless test renderer: mounts a root on a ManualExecutor with virtual time, shows the HTML
// the page would get, finds elements by text, role or class, and clicks and types the way the page
// would report it. Nothing runs between calls; run_until_idle and advance drive tasks and timers.
//
//     TestRenderer ui(component(App, {}));
//     ui.run_until_idle();
//     EXPECT_TRUE(ui.click_text("Continue"));
//     ui.advance(std::chrono::seconds(2));
//
// The thread that made the renderer only.

#include <runtime/manual_executor.hpp>
#include <ui/dom.hpp>
#include <ui/element.hpp>
#include <ui/patch.hpp>

#include <concepts>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zo::ui {

// How a failed expectation shows a patch.
void PrintTo(const ElementPatch&, std::ostream*);

}

namespace zo::ui::testing {

// A component that shows the element it is given, so that a test can render any tree.
struct StaticViewProps {
    Element body;
    friend bool operator==(const StaticViewProps&, const StaticViewProps&) = default;
};
Element StaticView(const StaticViewProps&);

// What `element` renders to, shown by a StaticView: for tests of the HTML and the patches a tree
// makes.
RenderedNodes render_nodes(Element element);

using NodeRef = std::shared_ptr<const RenderedNode>;

class TestRenderer {
public:
    // Renders `root` on an executor of its own.
    explicit TestRenderer(Element root);
    // Renders `make_root()`, called once the executor exists, so a root can be built with it.
    template<typename F>
        requires std::invocable<F&, runtime::ManualExecutor&>
    explicit TestRenderer(F&& make_root)
        : m_executor(std::make_unique<runtime::ManualExecutor>())
        , m_dom(std::make_unique<Dom>(*m_executor, std::forward<F>(make_root)(*m_executor)))
    {
    }
    ~TestRenderer();

    runtime::ManualExecutor& executor() { return *m_executor; }
    Dom& dom() { return *m_dom; }

    std::string html() const { return m_dom->body_html(); }
    std::string head_html() const { return m_dom->head_html(); }
    const RenderedNodes& body() const { return m_dom->body(); }

    // Runs ready tasks and posted work (and the renders they cause) until nothing is left.
    void run_until_idle();
    // Moves virtual time forward, running timers and what they cause in order.
    void advance(runtime::Duration);

    // Elements in document order. By text: the innermost elements whose whole text is `text`.
    // By class: elements whose class list holds every class of `classes`.
    std::vector<NodeRef> find_all_by_text(std::string_view text) const;
    std::vector<NodeRef> find_all_by_role(std::string_view role) const;
    std::vector<NodeRef> find_all_by_class(std::string_view classes) const;
    std::vector<NodeRef> find_all_by_tag(std::string_view tag) const;
    // The first match, or null.
    NodeRef find_by_text(std::string_view text) const;
    NodeRef find_by_role(std::string_view role) const;
    NodeRef find_by_class(std::string_view classes) const;
    NodeRef find_by_tag(std::string_view tag) const;
    bool has_text(std::string_view text) const { return static_cast<bool>(find_by_text(text)); }

    // A click on `node`, reaching the nearest element at or above it with a click listener, as a
    // DOM click bubbles. False when nothing handled it (no listener, or an element of an older
    // render whose handler is gone).
    bool click(const NodeRef& node);
    bool click_text(std::string_view text);
    // An input event carrying `value`, as typing into the element would send.
    bool type(const NodeRef& node, std::string value);
    // A change event carrying `value`, as choosing in a native select would send.
    bool select(const NodeRef& node, std::string value);
    // A key pressed on `node`, as the page forwards it ("ArrowDown", "Enter", "Space", ...).
    bool press(const NodeRef& node, std::string key);

private:
    NodeRef listening(const NodeRef& node, std::string_view event) const;
    bool send(const NodeRef& node, std::string_view event, std::string value);

    std::unique_ptr<runtime::ManualExecutor> m_executor;
    std::unique_ptr<Dom> m_dom;
};

// The class list of a node, split at spaces.
std::vector<std::string> class_list(const RenderedNode&);

}
