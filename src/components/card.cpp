#include "components/card.hpp"

namespace zelo_orbyx::components {

using namespace zo::ui;

namespace {

Element card_part(std::string_view own_classes, const CardProps& props)
{
    return h("div", { cls(std::string(own_classes) + props.class_) }, { props.children });
}

}

Element Card(const CardProps& props) { return card_part("rounded-lg border bg-card text-card-foreground shadow-sm ", props); }
Element CardHeader(const CardHeaderProps& props) { return card_part("flex flex-col space-y-1.5 p-6 ", props); }
Element CardTitle(const CardTitleProps& props) { return card_part("text-2xl font-semibold leading-none tracking-tight ", props); }
Element CardDescription(const CardDescriptionProps& props) { return card_part("text-sm text-muted-foreground ", props); }
Element CardContent(const CardContentProps& props) { return card_part("p-6 pt-0 ", props); }
Element CardFooter(const CardFooterProps& props) { return card_part("flex items-center p-6 pt-0 ", props); }

}
