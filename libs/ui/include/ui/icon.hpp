#pragma once

// Icons of the Lucide outline set, named by their pack name ("chevron-up", "glasses"). An icon is an
// <svg> element in a 24 by 24 view box, stroked in the current text colour, 20 by 20 unless its
// classes size it. The drawing itself is filled in by the page's own script from the shipped icon
// set, keyed by the data-lucide attribute.

#include <ui/element.hpp>

#include <string>
#include <string_view>

namespace zo::ui {

Element icon(std::string_view name, std::string classes = {});

}
