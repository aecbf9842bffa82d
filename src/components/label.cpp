#include "components/label.hpp"

namespace zelo_orbyx::components {

using namespace zo::ui;

Element Label(const LabelProps& props)
{
    std::vector<Prop> attributes { cls("text-sm font-medium leading-none peer-disabled:cursor-not-allowed peer-disabled:opacity-70 " + props.class_) };
    if (props.html_for)
        attributes.push_back(attr("for", *props.html_for));
    return h("label", std::move(attributes), { props.children });
}

}
