#pragma once

// The card and its five parts. Each renders one div whose class is the part's own classes (which
// end in a space) directly followed by class_.

#include <ui/element.hpp>

#include <string>

namespace zelo_orbyx::components {

struct CardProps {
    std::string class_ {};
    zo::ui::Element children {};

    friend bool operator==(const CardProps&, const CardProps&) = default;
};

using CardHeaderProps = CardProps;
using CardTitleProps = CardProps;
using CardDescriptionProps = CardProps;
using CardContentProps = CardProps;
using CardFooterProps = CardProps;

zo::ui::Element Card(const CardProps&);
zo::ui::Element CardHeader(const CardHeaderProps&);
zo::ui::Element CardTitle(const CardTitleProps&);
zo::ui::Element CardDescription(const CardDescriptionProps&);
zo::ui::Element CardContent(const CardContentProps&);
zo::ui::Element CardFooter(const CardFooterProps&);

}
