#pragma once

// What changed between two renderings of the page body, as the smallest elements to replace, so
// that a page morphs only what changed instead of the whole body.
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
#include <vector>

namespace zo::ui {

struct ElementPatch {
    std::vector<uint32_t> path;
    // The element's new HTML, the element itself included.
    std::string html;

    friend bool operator==(const ElementPatch&, const ElementPatch&) = default;
};

// The patches that turn `before` into `after`: empty when nothing changed, none when the body's
// top level changed shape or more than `max_patches` elements changed, so that the whole body is
// cheaper to send.
std::optional<std::vector<ElementPatch>> diff_body(const RenderedNodes& before, const RenderedNodes& after, size_t max_patches = 32);

}
