#include "components/switch.hpp"

namespace zelo_orbyx::components {

using namespace zo::ui;

Element Switch(const SwitchProps& props)
{
    std::string track = "peer inline-flex h-6 w-11 shrink-0 cursor-pointer items-center rounded-full border-2 border-transparent transition-colors "
                        "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2 "
                        "focus-visible:ring-offset-background disabled:cursor-not-allowed disabled:opacity-50 ";
    track += props.checked ? "bg-violet-500" : "bg-gray-700";
    track += ' ';
    track += props.class_;
    std::string thumb = "pointer-events-none block h-5 w-5 rounded-full bg-white shadow-lg ring-0 transition-transform ";
    thumb += props.checked ? "translate-x-5" : "translate-x-0";
    std::vector<Prop> attributes { attr("type", "button"), attr("role", "switch"), attr("aria-checked", props.checked) };
    if (!props.label.empty())
        attributes.push_back(attr("aria-label", props.label));
    attributes.push_back(cls(std::move(track)));
    attributes.push_back(on_click(props.onclick));
    return h("button", std::move(attributes), { h("span", { cls(std::move(thumb)) }) });
}

}
