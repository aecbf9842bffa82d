#include "components/input.hpp"

namespace zelo_orbyx::components {

using namespace zo::ui;

Element Input(const InputProps& props)
{
    std::vector<Prop> attributes {
            cls("block w-full rounded-md border-0 bg-white/5 py-1.5 px-3 text-white shadow-sm ring-1 ring-inset ring-white/10 focus:ring-2 "
                "focus:ring-inset focus:ring-violet-500 sm:text-sm sm:leading-6 "
                + props.class_),
            attr("value", props.value),
            attr("placeholder", props.placeholder),
            attr("type", props.input_type),
    };
    if (!props.id.empty())
        attributes.push_back(attr("id", props.id));
    attributes.push_back(on_input(props.oninput));
    return h("input", std::move(attributes));
}

}
