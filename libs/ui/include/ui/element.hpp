#pragma once

// The element tree that components return. A tree is immutable once built and shared by handle;
// two `Element`s are equal only when they are the same tree, which is how a component decides that
// an element property did not change.
//
//     using namespace zo::ui;
//     Element e = h("div", { cls("flex gap-2"), on_click(handler) }, { text("Hello"), component(Card, {...}) });
//
// UI thread only.

#include <ui/callback.hpp>

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

namespace zo::ui {

class Element;
struct Node;

// Attribute values are text, or booleans kept as booleans until the tree is written as HTML.
using AttributeValue = std::variant<std::string, bool>;

struct Attribute {
    std::string name;
    AttributeValue value;

    friend bool operator==(const Attribute&, const Attribute&) = default;
};

struct Listener {
    std::string event;
    EventHandler handler;
};

struct Key {
    std::string value;
};

using Prop = std::variant<Attribute, Listener, Key>;

// What a component node carries: the component's function and its properties.
class ComponentBase {
public:
    virtual ~ComponentBase() = default;
    // The properties' type, for messages.
    virtual std::string name() const = 0;
    virtual bool same_function(const ComponentBase&) const = 0;
    // Texts, booleans and enumerations compare by value, elements and callbacks by identity.
    // Properties without equality always count as changed.
    virtual bool same_props(const ComponentBase&) const = 0;
    virtual Element render() const = 0;
};

enum class NodeKind : uint8_t {
    Text,
    Tag,
    Fragment,
    Component,
    // A <link> (or other element) that belongs into the document head, not the body.
    Head,
};

class Element {
public:
    // An empty element renders nothing. In a child list it still holds its place, so that the
    // components after it keep their identity when it comes and goes.
    Element() = default;
    Element(std::string text);
    Element(const char* text);
    Element(std::string_view text);
    explicit Element(std::shared_ptr<const Node> node)
        : m_node(std::move(node))
    {
    }

    const Node* node() const { return m_node.get(); }
    const Node* operator->() const { return m_node.get(); }
    bool empty() const { return !m_node; }
    explicit operator bool() const { return static_cast<bool>(m_node); }

    friend bool operator==(const Element&, const Element&) = default;

private:
    std::shared_ptr<const Node> m_node;
};

struct Node {
    NodeKind kind { NodeKind::Fragment };
    // The tag name, or the text of a text node.
    std::string name;
    std::vector<Attribute> attributes;
    std::vector<Listener> listeners;
    std::vector<Element> children;
    std::optional<std::string> key;
    std::shared_ptr<const ComponentBase> component;

    const Attribute* attribute(std::string_view name) const;
};

Attribute attr(std::string name, std::string value);
Attribute attr(std::string name, const char* value);
Attribute attr(std::string name, std::string_view value);
Attribute attr(std::string name, bool value);
Attribute cls(std::string classes);
Listener on(std::string event, EventHandler handler);
Listener on_click(EventHandler handler);
Listener on_input(EventHandler handler);
// A key pressed on the element or inside it. The page forwards only the keys its nearest element
// with a keydown listener names in its "data-zo-keys" attribute (space-separated KeyboardEvent.key
// values, "Space" for the space bar), and keeps them from doing anything else; the event's value
// is the key.
Listener on_keydown(EventHandler handler);
Key key(std::string value);

Element h(std::string tag, std::vector<Prop> props = {}, std::vector<Element> children = {});
Element text(std::string content);
Element fragment(std::vector<Element> children);
// `element` when the condition holds, else an empty placeholder.
Element when(bool condition, Element element);
// `element` under a key: among its siblings it keeps its components' instances by key, not by place.
Element keyed(std::string key, Element element);
// A link for the document head, e.g. head_link("stylesheet", "assets/tailwind.css").
Element head_link(std::string rel, std::string href);

namespace detail {

std::string demangle(const std::type_info&);

template<typename Props>
class ComponentNode final : public ComponentBase {
public:
    using Function = Element (*)(const Props&);

    ComponentNode(Function function, Props props)
        : m_function(function)
        , m_props(std::move(props))
    {
    }

    std::string name() const override { return demangle(typeid(Props)); }

    bool same_function(const ComponentBase& other) const override
    {
        auto const* same = dynamic_cast<const ComponentNode*>(&other);
        return same && same->m_function == m_function;
    }

    bool same_props(const ComponentBase& other) const override
    {
        if constexpr (std::equality_comparable<Props>) {
            auto const* same = dynamic_cast<const ComponentNode*>(&other);
            return same && same->m_props == m_props;
        } else {
            return false;
        }
    }

    Element render() const override { return m_function(m_props); }

    const Props& props() const { return m_props; }

private:
    Function m_function;
    Props m_props;
};

Element make_component(std::shared_ptr<const ComponentBase>, std::optional<std::string> key);

}

// Properties of a component that takes none.
struct NoProps {
    friend bool operator==(const NoProps&, const NoProps&) = default;
};

// A component node: `function` is called with `props` when the node is first rendered, and again
// only when later props differ or the instance's own state changed. A key keeps the instance
// across reorders of its siblings.
template<typename Props>
Element component(Element (*function)(const Props&), std::type_identity_t<Props> props, std::optional<std::string> key = {})
{
    return detail::make_component(std::make_shared<detail::ComponentNode<Props>>(function, std::move(props)), std::move(key));
}

}
