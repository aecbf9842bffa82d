#include <ui/html.hpp>

#include <array>
#include <string>

namespace zo::ui {

namespace {

bool is_void_element(std::string_view tag)
{
    static constexpr std::array<std::string_view, 13> void_elements {
        "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"
    };
    for (auto name : void_elements) {
        if (name == tag)
            return true;
    }
    return false;
}

void append_escaped(std::string& out, std::string_view text)
{
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
}

// Every attribute as the element's HTML writes it: its name, its value, and whether it stands bare,
// as a boolean attribute that is present does.
template<typename F>
void for_each_attribute(const RenderedNode& node, F&& visit)
{
    for (auto const& attribute : node.attributes) {
        if (auto const* flag = std::get_if<bool>(&attribute.value)) {
            if (attribute.name.starts_with("aria-"))
                visit(attribute.name, *flag ? "true" : "false", false);
            else if (*flag)
                visit(attribute.name, "", true);
            continue;
        }
        visit(attribute.name, std::get<std::string>(attribute.value), false);
    }
    for (auto const& [event, id] : node.listeners)
        visit("data-zo-" + event, std::to_string(id), false);
}

}

std::string escape_html(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text);
    return out;
}

void append_html(std::string& out, const RenderedNode& node)
{
    if (node.is_text) {
        append_escaped(out, node.name);
        return;
    }
    out += '<';
    out += node.name;
    for_each_attribute(node, [&](std::string_view name, std::string_view value, bool bare) {
        out += ' ';
        out += name;
        if (bare)
            return;
        out += "=\"";
        append_escaped(out, value);
        out += '"';
    });
    out += '>';
    if (is_void_element(node.name))
        return;
    for (auto const& child : node.children)
        append_html(out, *child);
    out += "</";
    out += node.name;
    out += '>';
}

std::string to_html(const RenderedNode& node)
{
    std::string out;
    append_html(out, node);
    return out;
}

std::vector<std::pair<std::string, std::string>> element_attributes(const RenderedNode& node)
{
    std::vector<std::pair<std::string, std::string>> attributes;
    for_each_attribute(node, [&](std::string_view name, std::string_view value, bool) { attributes.emplace_back(name, value); });
    return attributes;
}

std::string to_html(const RenderedNodes& nodes)
{
    std::string out;
    for (auto const& node : nodes)
        append_html(out, *node);
    return out;
}

}
