#include <ui/element.hpp>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace zo::ui {

namespace {

Element text_element(std::string content)
{
    auto node = std::make_shared<Node>();
    node->kind = NodeKind::Text;
    node->name = std::move(content);
    return Element(std::move(node));
}

}

Element::Element(std::string text)
    : Element(text_element(std::move(text)))
{
}

Element::Element(const char* text)
    : Element(text_element(text))
{
}

Element::Element(std::string_view text)
    : Element(text_element(std::string(text)))
{
}

const Attribute* Node::attribute(std::string_view wanted) const
{
    for (auto const& attribute : attributes) {
        if (attribute.name == wanted)
            return &attribute;
    }
    return nullptr;
}

Attribute attr(std::string name, std::string value) { return { std::move(name), std::move(value) }; }
Attribute attr(std::string name, const char* value) { return { std::move(name), std::string(value) }; }
Attribute attr(std::string name, std::string_view value) { return { std::move(name), std::string(value) }; }
Attribute attr(std::string name, bool value) { return { std::move(name), value }; }
Attribute cls(std::string classes) { return { "class", std::move(classes) }; }
Listener on(std::string event, EventHandler handler) { return { std::move(event), std::move(handler) }; }
Listener on_click(EventHandler handler) { return on("click", std::move(handler)); }
Listener on_input(EventHandler handler) { return on("input", std::move(handler)); }
Listener on_keydown(EventHandler handler) { return on("keydown", std::move(handler)); }
Key key(std::string value) { return { std::move(value) }; }

Element h(std::string tag, std::vector<Prop> props, std::vector<Element> children)
{
    auto node = std::make_shared<Node>();
    node->kind = NodeKind::Tag;
    node->name = std::move(tag);
    for (auto& prop : props) {
        if (auto* attribute = std::get_if<Attribute>(&prop))
            node->attributes.push_back(std::move(*attribute));
        else if (auto* listener = std::get_if<Listener>(&prop))
            node->listeners.push_back(std::move(*listener));
        else
            node->key = std::move(std::get<Key>(prop).value);
    }
    node->children = std::move(children);
    return Element(std::move(node));
}

Element text(std::string content) { return text_element(std::move(content)); }

Element fragment(std::vector<Element> children)
{
    auto node = std::make_shared<Node>();
    node->kind = NodeKind::Fragment;
    node->children = std::move(children);
    return Element(std::move(node));
}

Element when(bool condition, Element element) { return condition ? std::move(element) : Element {}; }

Element keyed(std::string key, Element element)
{
    auto node = std::make_shared<Node>();
    node->kind = NodeKind::Fragment;
    node->key = std::move(key);
    node->children.push_back(std::move(element));
    return Element(std::move(node));
}

Element head_link(std::string rel, std::string href)
{
    auto node = std::make_shared<Node>();
    node->kind = NodeKind::Head;
    node->name = "link";
    node->attributes = { attr("rel", std::move(rel)), attr("href", std::move(href)) };
    return Element(std::move(node));
}

namespace detail {

std::string demangle(const std::type_info& type)
{
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

Element make_component(std::shared_ptr<const ComponentBase> component, std::optional<std::string> key)
{
    auto node = std::make_shared<Node>();
    node->kind = NodeKind::Component;
    node->component = std::move(component);
    node->key = std::move(key);
    return Element(std::move(node));
}

}

}
