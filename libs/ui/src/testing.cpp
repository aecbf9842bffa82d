#include <ui/testing.hpp>

#include <algorithm>
#include <functional>
#include <ostream>
#include <sstream>

namespace zo::ui::testing {

namespace {

std::vector<std::string> split_classes(std::string_view text)
{
    std::vector<std::string> classes;
    size_t start = 0;
    while (start < text.size()) {
        auto end = text.find(' ', start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            classes.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return classes;
}

void collect(const RenderedNodes& nodes, const std::function<bool(const RenderedNode&)>& matches, std::vector<NodeRef>& out)
{
    for (auto const& node : nodes) {
        if (node->is_text)
            continue;
        if (matches(*node))
            out.push_back(node);
        collect(node->children, matches, out);
    }
}

// The chain of elements from a root down to `target`, or empty when it is not in the tree.
bool path_to(const RenderedNodes& nodes, const RenderedNode* target, std::vector<NodeRef>& path)
{
    for (auto const& node : nodes) {
        path.push_back(node);
        if (node.get() == target || path_to(node->children, target, path))
            return true;
        path.pop_back();
    }
    return false;
}

}

std::vector<std::string> class_list(const RenderedNode& node) { return split_classes(node.attribute_text("class")); }

TestRenderer::TestRenderer(Element root)
    : m_executor(std::make_unique<runtime::ManualExecutor>())
    , m_dom(std::make_unique<Dom>(*m_executor, std::move(root)))
{
}

TestRenderer::~TestRenderer()
{
    // Components go first: their tasks and timers refer to the executor.
    m_dom.reset();
}

void TestRenderer::run_until_idle() { m_executor->run_until_idle(); }

void TestRenderer::advance(runtime::Duration delta)
{
    m_executor->advance(delta);
    m_executor->run_until_idle();
}

std::vector<NodeRef> TestRenderer::find_all_by_text(std::string_view text) const
{
    std::vector<NodeRef> matches;
    collect(body(), [&](const RenderedNode& node) {
        if (node.text_content() != text)
            return false;
        // The innermost: no child element carries the whole text too.
        for (auto const& child : node.children) {
            if (!child->is_text && child->text_content() == text)
                return false;
        }
        return true;
    }, matches);
    return matches;
}

std::vector<NodeRef> TestRenderer::find_all_by_role(std::string_view role) const
{
    std::vector<NodeRef> matches;
    collect(body(), [&](const RenderedNode& node) { return node.attribute_text("role") == role; }, matches);
    return matches;
}

std::vector<NodeRef> TestRenderer::find_all_by_class(std::string_view classes) const
{
    auto const wanted = split_classes(classes);
    std::vector<NodeRef> matches;
    collect(body(), [&](const RenderedNode& node) {
        auto const present = class_list(node);
        for (auto const& name : wanted) {
            if (std::find(present.begin(), present.end(), name) == present.end())
                return false;
        }
        return !wanted.empty();
    }, matches);
    return matches;
}

std::vector<NodeRef> TestRenderer::find_all_by_tag(std::string_view tag) const
{
    std::vector<NodeRef> matches;
    collect(body(), [&](const RenderedNode& node) { return node.name == tag; }, matches);
    return matches;
}

namespace {
NodeRef first(std::vector<NodeRef> nodes) { return nodes.empty() ? nullptr : nodes.front(); }
}

NodeRef TestRenderer::find_by_text(std::string_view text) const { return first(find_all_by_text(text)); }
NodeRef TestRenderer::find_by_role(std::string_view role) const { return first(find_all_by_role(role)); }
NodeRef TestRenderer::find_by_class(std::string_view classes) const { return first(find_all_by_class(classes)); }
NodeRef TestRenderer::find_by_tag(std::string_view tag) const { return first(find_all_by_tag(tag)); }

// The nearest element at or above `node` with a listener for `event`, as a DOM event bubbles to it.
NodeRef TestRenderer::listening(const NodeRef& node, std::string_view event) const
{
    if (!node)
        return {};
    std::vector<NodeRef> path;
    if (!path_to(body(), node.get(), path))
        path = { node };
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        if ((*it)->listener(event))
            return *it;
    }
    return {};
}

bool TestRenderer::send(const NodeRef& node, std::string_view event, std::string value)
{
    auto const target = listening(node, event);
    return target && m_dom->dispatch(target->listener(event), Event { std::string(event), std::move(value) });
}

bool TestRenderer::click(const NodeRef& node) { return send(node, "click", {}); }
bool TestRenderer::click_text(std::string_view text) { return click(find_by_text(text)); }
bool TestRenderer::type(const NodeRef& node, std::string value) { return send(node, "input", std::move(value)); }
bool TestRenderer::select(const NodeRef& node, std::string value) { return send(node, "change", std::move(value)); }
bool TestRenderer::press(const NodeRef& node, std::string key)
{
    // As on the page: a key the element does not ask for goes nowhere.
    auto const target = listening(node, "keydown");
    if (!target)
        return false;
    std::istringstream wanted(target->attribute_text("data-zo-keys"));
    for (std::string name; wanted >> name;) {
        if (name == key)
            return send(target, "keydown", std::move(key));
    }
    return false;
}
}

namespace zo::ui::testing {

Element StaticView(const StaticViewProps& props) { return props.body; }

RenderedNodes render_nodes(Element element)
{
    TestRenderer ui(component(StaticView, { std::move(element) }));
    return ui.body();
}

}

namespace zo::ui {

void PrintTo(const ElementPatch& patch, std::ostream* out)
{
    *out << "{ path [";
    for (size_t i = 0; i < patch.path.size(); ++i)
        *out << (i ? ", " : "") << patch.path[i];
    *out << "], ";
    if (!patch.sets_attributes()) {
        *out << "html " << patch.html << " }";
        return;
    }
    *out << "<" << patch.tag;
    for (auto const& [name, value] : patch.attributes)
        *out << " " << name << "=\"" << value << "\"";
    *out << "> }";
}

}
