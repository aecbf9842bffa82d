#include <ui/icon.hpp>

namespace zo::ui {

Element icon(std::string_view name, std::string classes)
{
    return h("svg",
        {
            cls(std::move(classes)),
            attr("data-lucide", name),
            attr("xmlns", "http://www.w3.org/2000/svg"),
            attr("width", "20"),
            attr("height", "20"),
            attr("viewBox", "0 0 24 24"),
            attr("fill", "none"),
            attr("stroke", "currentColor"),
            attr("stroke-width", "2"),
            attr("stroke-linecap", "round"),
            attr("stroke-linejoin", "round"),
            // Icons decorate: whatever they mean is said by the text or label beside them.
            attr("aria-hidden", true),
        });
}

}
