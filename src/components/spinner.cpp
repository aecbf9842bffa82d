#include "components/spinner.hpp"

namespace zelo_orbyx::components {

using namespace zo::ui;

Element spinner(std::string label)
{
    return h("div", { cls("spinner"), attr("role", "status") }, { h("span", { cls("sr-only") }, { text(std::move(label)) }) });
}

}
