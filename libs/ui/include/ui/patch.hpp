#pragma once

// What changed between two renderings of the page body, as the smallest elements to replace, so
// that a page morphs only what changed instead of the whole body. An element whose own attributes
// changed while its children kept their shape (a switch flipped) keeps its place: the page sets its
// attributes, and its children that changed have patches of their own. Inputs are replaced instead,
// so that the page's care for the text being typed applies to them.
//
// A patch names its element by the element-child indices from the body's container down to it
// (text nodes are not counted), the way the page finds it with `children[i]`. The page holds the
// earlier rendering, parsed, so its element tree has the same shape: elements whose contents the
// HTML parser may reshape (a paragraph, a table and its parts, a template) are replaced whole, never
// entered.
//
// Any thread.

#include <ui/dom.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zo::ui {

struct ElementPatch {
    std::vector<uint32_t> path;
    // The element's new HTML, the element itself included; empty when only its attributes changed.
    std::string html;
    // When only its attributes changed: the element's tag, for the page to check, and all its
    // attributes as element_attributes gives them.
    std::string tag;
    std::vector<std::pair<std::string, std::string>> attributes;

    bool sets_attributes() const { return !tag.empty(); }

    friend bool operator==(const ElementPatch&, const ElementPatch&) = default;
};

// The patches that turn `before` into `after`: empty when nothing changed, none when the body's
// top level changed shape or more than `max_patches` elements changed, so that the whole body is
// cheaper to send.
std::optional<std::vector<ElementPatch>> diff_body(const RenderedNodes& before, const RenderedNodes& after, size_t max_patches = 32);

}
