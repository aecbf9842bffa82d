#include "components/select.hpp"

#include <ui/hooks.hpp>

namespace zelo_orbyx::components {

using namespace zo::ui;

Element Select(const SelectProps& props)
{
    auto open = use_signal(false);

    Element panel;
    if (open()) {
        std::vector<Element> items;
        items.reserve(props.options.size());
        for (auto const& option : props.options) {
            items.push_back(component(SelectItem,
                {
                    .value = option,
                    .onselect = Callback<std::string>([open, onchange = props.onchange](std::string chosen) {
                        open.set(false);
                        onchange(std::move(chosen));
                    }),
                    .children = text(option),
                }));
        }
        panel = h("div",
            { cls("absolute mt-1 w-full z-10 rounded shadow-lg " + props.content_class.value_or("bg-violet-900 border border-violet-700 text-violet-100")) },
            { component(SelectContent, { .class_ = "bg-violet-900 border border-violet-700 text-violet-100", .children = fragment(std::move(items)) }) });
    }

    return h("div", { cls(props.class_.value_or("relative inline-block w-full")) },
        {
            h("div",
                {
                    cls("cursor-pointer px-3 py-2 rounded border text-left " + props.trigger_class.value_or("bg-violet-700/50 border-violet-500 text-violet-100")),
                    on_click([open](const Event&) { open.set(!open.peek()); }),
                },
                { props.value }),
            panel,
        });
}

Element SelectContent(const SelectContentProps& props)
{
    return h("div", { cls("absolute z-10 mt-1 w-full rounded shadow-lg " + props.class_) }, { props.children });
}

Element SelectItem(const SelectItemProps& props)
{
    return h("div",
        {
            cls("cursor-pointer px-3 py-2 hover:bg-violet-700/30"),
            on_click([onselect = props.onselect, value = props.value](const Event&) { onselect(value); }),
        },
        { props.children });
}

}
