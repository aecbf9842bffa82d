#include "components/select.hpp"

#include <ui/hooks.hpp>

#include <algorithm>

namespace zelo_orbyx::components {

using namespace zo::ui;

namespace {

// The keys of a select-only combobox: focus stays on the trigger, and the active option is the one
// announced through aria-activedescendant.
constexpr std::string_view combobox_keys = "ArrowDown ArrowUp Home End Enter Space Escape";

size_t index_of(std::vector<std::string> const& options, std::string const& value)
{
    auto const found = std::find(options.begin(), options.end(), value);
    return found == options.end() ? 0 : static_cast<size_t>(found - options.begin());
}

std::string option_id(std::string const& select_id, size_t index) { return select_id + "-" + std::to_string(index); }

}

Element Select(const SelectProps& props)
{
    auto const& id = use_id();
    auto open = use_signal(false);
    auto active = use_signal<size_t>(0);
    bool const is_open = open();
    auto const current = index_of(props.options, props.value);

    auto on_key = [open, active, options = props.options, current, onchange = props.onchange](const Event& event) {
        auto const& key = event.value;
        auto const last = options.empty() ? 0 : options.size() - 1;
        if (!open.peek()) {
            if (key == "Escape")
                return;
            active.set(key == "Home" ? 0 : key == "End" ? last : current);
            open.set(true);
            return;
        }
        if (key == "Escape") {
            open.set(false);
        } else if (key == "ArrowDown") {
            active.set(std::min(active.peek() + 1, last));
        } else if (key == "ArrowUp") {
            active.set(active.peek() == 0 ? 0 : active.peek() - 1);
        } else if (key == "Home") {
            active.set(0);
        } else if (key == "End") {
            active.set(last);
        } else if (!options.empty()) {
            open.set(false);
            onchange(options[std::min(active.peek(), last)]);
        } else {
            open.set(false);
        }
    };

    std::vector<Prop> trigger {
        attr("id", id),
        attr("role", "combobox"),
        attr("tabindex", "0"),
        attr("aria-haspopup", "listbox"),
        attr("aria-expanded", is_open),
    };
    if (!props.label.empty())
        trigger.push_back(attr("aria-label", props.label));
    Element panel;
    if (is_open) {
        auto const shown = std::min(active(), props.options.empty() ? 0 : props.options.size() - 1);
        trigger.push_back(attr("aria-controls", id + "-list"));
        if (!props.options.empty())
            trigger.push_back(attr("aria-activedescendant", option_id(id, shown)));
        std::vector<Element> items;
        items.reserve(props.options.size());
        for (size_t i = 0; i < props.options.size(); ++i) {
            auto const& option = props.options[i];
            items.push_back(component(SelectItem,
                {
                    .value = option,
                    .onselect = Callback<std::string>([open, onchange = props.onchange](std::string chosen) {
                        open.set(false);
                        onchange(std::move(chosen));
                    }),
                    .children = text(option),
                    .id = option_id(id, i),
                    .selected = option == props.value,
                    .active = i == shown,
                }));
        }
        panel = h("div",
            { cls("absolute mt-1 w-full z-10 rounded shadow-lg " + props.content_class.value_or("bg-violet-900 border border-violet-700 text-violet-100")) },
            { component(SelectContent,
                { .class_ = "bg-violet-900 border border-violet-700 text-violet-100", .children = fragment(std::move(items)), .id = id + "-list", .label = props.label }) });
    }
    trigger.push_back(cls("cursor-pointer px-3 py-2 rounded border text-left " + props.trigger_class.value_or("bg-violet-700/50 border-violet-500 text-violet-100")));
    trigger.push_back(attr("data-zo-keys", combobox_keys));
    trigger.push_back(on_click([open, active, current](const Event&) {
        active.set(current);
        open.set(!open.peek());
    }));
    trigger.push_back(on_keydown(std::move(on_key)));

    return h("div", { cls(props.class_.value_or("relative inline-block w-full")) }, { h("div", std::move(trigger), { props.value }), panel });
}

Element SelectContent(const SelectContentProps& props)
{
    // The page runtime holds an open list to the room the window has for it and scrolls it with the
    // active option.
    std::vector<Prop> attributes { cls("absolute z-10 mt-1 w-full overflow-y-auto rounded shadow-lg " + props.class_), attr("role", "listbox") };
    if (!props.id.empty())
        attributes.push_back(attr("id", props.id));
    if (!props.label.empty())
        attributes.push_back(attr("aria-label", props.label));
    return h("div", std::move(attributes), { props.children });
}

Element SelectItem(const SelectItemProps& props)
{
    std::vector<Prop> attributes;
    if (!props.id.empty())
        attributes.push_back(attr("id", props.id));
    attributes.push_back(attr("role", "option"));
    attributes.push_back(attr("aria-selected", props.selected));
    attributes.push_back(cls(props.active ? "cursor-pointer px-3 py-2 hover:bg-violet-700/30 bg-violet-700/50" : "cursor-pointer px-3 py-2 hover:bg-violet-700/30"));
    attributes.push_back(on_click([onselect = props.onselect, value = props.value](const Event&) { onselect(value); }));
    return h("div", std::move(attributes), { props.children });
}

}
