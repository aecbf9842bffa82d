#include <ui/html.hpp>

#include <array>
#include <fmt/format.h>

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

void append_attribute(std::string& out, const Attribute& attribute)
{
    if (auto const* flag = std::get_if<bool>(&attribute.value)) {
        if (attribute.name.starts_with("aria-")) {
            out += ' ';
            out += attribute.name;
            out += *flag ? "=\"true\"" : "=\"false\"";
        } else if (*flag) {
            out += ' ';
            out += attribute.name;
        }
        return;
    }
    out += ' ';
    out += attribute.name;
    out += "=\"";
    append_escaped(out, std::get<std::string>(attribute.value));
    out += '"';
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
    for (auto const& attribute : node.attributes)
        append_attribute(out, attribute);
    for (auto const& [event, id] : node.listeners)
        fmt::format_to(std::back_inserter(out), " data-zo-{}=\"{}\"", event, id);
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

std::string to_html(const RenderedNodes& nodes)
{
    std::string out;
    for (auto const& node : nodes)
        append_html(out, *node);
    return out;
}

}
