#include <ui/html.hpp>
#include <ui/patch.hpp>

#include <array>
#include <string_view>

namespace zo::ui {

namespace {

// Elements the HTML parser may give a different inside than the one written (a paragraph ends at
// the first block inside it, and tables gain the parts they lack), and inputs, whose typed text the
// page keeps only through a replacement.
bool is_replaced_whole(std::string_view tag)
{
    static constexpr std::array<std::string_view, 10> tags { "p", "table", "thead", "tbody", "tfoot", "tr", "template", "select", "textarea", "input" };
    for (auto name : tags) {
        if (name == tag)
            return true;
    }
    return false;
}

// The same nodes in the same places: a text node where there was one, with the same text, and an
// element of the same tag where there was one. Only then do element indices stay valid.
bool same_shape(const RenderedNodes& before, const RenderedNodes& after)
{
    if (before.size() != after.size())
        return false;
    for (size_t i = 0; i < before.size(); ++i) {
        auto const& a = *before[i];
        auto const& b = *after[i];
        if (&a == &b)
            continue;
        if (a.is_text != b.is_text || a.name != b.name)
            return false;
    }
    return true;
}

bool same_tree(const RenderedNode& a, const RenderedNode& b)
{
    if (&a == &b)
        return true;
    if (a.is_text != b.is_text || a.name != b.name || a.attributes != b.attributes || a.listeners != b.listeners || a.children.size() != b.children.size())
        return false;
    for (size_t i = 0; i < a.children.size(); ++i) {
        if (!same_tree(*a.children[i], *b.children[i]))
            return false;
    }
    return true;
}

class Differ {
public:
    explicit Differ(size_t max_patches)
        : m_max_patches(max_patches)
    {
    }

    // False when the children cannot be patched one by one: their parent must be replaced.
    bool children(const RenderedNodes& before, const RenderedNodes& after)
    {
        if (!same_shape(before, after))
            return false;
        uint32_t element_index = 0;
        for (size_t i = 0; i < before.size() && !overflowed(); ++i) {
            auto const& a = *before[i];
            auto const& b = *after[i];
            if (b.is_text)
                continue;
            if (&a != &b) {
                m_path.push_back(element_index);
                element(a, b);
                m_path.pop_back();
            }
            ++element_index;
        }
        return true;
    }

    bool overflowed() const { return m_patches.size() > m_max_patches; }
    std::vector<ElementPatch> take() { return std::move(m_patches); }

private:
    void element(const RenderedNode& before, const RenderedNode& after)
    {
        bool const same_element = before.attributes == after.attributes && before.listeners == after.listeners;
        if (same_element && is_replaced_whole(after.name) && same_tree(before, after))
            return;
        if (same_element && !is_replaced_whole(after.name) && children(before.children, after.children))
            return;
        if (!same_element && !is_replaced_whole(after.name) && same_shape(before.children, after.children)) {
            auto const first = m_patches.size();
            m_patches.push_back({ .path = m_path, .html = {}, .tag = after.name, .attributes = element_attributes(after) });
            children(before.children, after.children);
            if (!overflowed())
                return;
            // One patch of the whole element is cheaper than the whole body.
            m_patches.resize(first);
        }
        m_patches.push_back({ .path = m_path, .html = to_html(after), .tag = {}, .attributes = {} });
    }

    size_t m_max_patches;
    std::vector<uint32_t> m_path;
    std::vector<ElementPatch> m_patches;
};

}

std::optional<std::vector<ElementPatch>> diff_body(const RenderedNodes& before, const RenderedNodes& after, size_t max_patches)
{
    Differ differ(max_patches);
    if (!differ.children(before, after) || differ.overflowed())
        return std::nullopt;
    return differ.take();
}

}
