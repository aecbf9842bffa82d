#pragma once

// Writing a rendered tree as HTML text. Every text node and attribute value is escaped, so text
// from the network or a user never becomes markup. Boolean attributes: "aria-*" ones are written
// as "true" or "false", every other one is present (bare) only when true. Listeners are written as
// data attributes holding the handler id, e.g. data-zo-click="17".
//
// Any thread.

#include <ui/dom.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zo::ui {

// & < > " ' as character references.
std::string escape_html(std::string_view);

void append_html(std::string& out, const RenderedNode&);
std::string to_html(const RenderedNode&);
std::string to_html(const RenderedNodes&);

// An element's attributes as the page holds them once its HTML is parsed, in the same order: each
// name with its value unescaped, "" for a boolean attribute that is present.
std::vector<std::pair<std::string, std::string>> element_attributes(const RenderedNode&);

}
