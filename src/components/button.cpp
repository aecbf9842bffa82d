#include "components/button.hpp"

namespace zelo_orbyx::components {

using namespace zo::ui;

std::string_view variant_classes(ButtonVariant variant)
{
    switch (variant) {
    case ButtonVariant::Default:
        return "bg-primary text-primary-foreground hover:bg-primary/90";
    case ButtonVariant::Destructive:
        return "bg-destructive text-destructive-foreground hover:bg-destructive/90";
    case ButtonVariant::Outline:
        return "border border-input bg-background hover:bg-accent hover:text-accent-foreground";
    case ButtonVariant::Secondary:
        return "bg-secondary text-secondary-foreground hover:bg-secondary/80";
    case ButtonVariant::Ghost:
        return "hover:bg-accent hover:text-accent-foreground";
    case ButtonVariant::Link:
        return "text-primary underline-offset-4 hover:underline";
    }
    return "";
}

std::string_view size_classes(ButtonSize size)
{
    switch (size) {
    case ButtonSize::Default:
        return "h-10 px-4 py-2";
    case ButtonSize::Sm:
        return "h-9 rounded-md px-3";
    case ButtonSize::Lg:
        return "h-11 rounded-md px-8";
    case ButtonSize::Icon:
        return "h-10 w-10";
    }
    return "";
}

std::string button_classes(const ButtonProps& props)
{
    std::string classes(button_base_classes);
    classes += ' ';
    classes += variant_classes(props.variant);
    classes += ' ';
    classes += size_classes(props.size);
    classes += ' ';
    classes += props.class_;
    return classes;
}

Element Button(const ButtonProps& props)
{
    std::vector<Prop> attributes { cls(button_classes(props)), on_click(props.onclick) };
    if (!props.as_child)
        attributes.push_back(attr("disabled", props.disabled));
    if (!props.label.empty())
        attributes.push_back(attr("aria-label", props.label));
    return h(props.as_child ? "span" : "button", std::move(attributes), { props.children });
}

}
