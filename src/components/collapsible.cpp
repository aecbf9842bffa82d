#include "components/collapsible.hpp"

#include <ui/hooks.hpp>
#include <ui/icon.hpp>

namespace zelo_orbyx::components {

using namespace zo::ui;

Element Collapsible(const CollapsibleProps& props)
{
    auto const& id = use_id();
    auto open = use_signal(props.initially_open);
    bool const is_open = open();
    return h("div", { cls("p-5 w-full flex flex-col justify-center border border-dashed border-violet-500 rounded-lg gap-2") },
        {
            h("button",
                {
                    attr("type", "button"),
                    attr("aria-expanded", is_open),
                    attr("aria-controls", id),
                    cls("cursor-pointer select-none text-violet-200 text-lg flex items-center justify-between text-left"),
                    on_click([open](const Event&) { open.set(!open.peek()); }),
                },
                {
                    h("span", {}, { props.title }),
                    h("span", { cls("text-sm text-violet-400") }, { icon(is_open ? "chevron-up" : "chevron-down", "h-5 w-5 text-violet-300") }),
                }),
            // A closed body is inert, so neither the keyboard nor a screen reader wanders into it.
            h("div",
                {
                    attr("id", id),
                    cls(is_open ? "transition-all duration-200 opacity-100 max-h-[1000px]" : "transition-all duration-200 opacity-0 max-h-0 overflow-hidden"),
                    attr("inert", !is_open),
                },
                { h("hr", { cls("border-violet-500 py-2") }), props.children }),
        });
}

}
