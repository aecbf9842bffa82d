#include <ui/router.hpp>

namespace zo::ui {

Element route_not_found(const std::string& text)
{
    return h("div", { cls("p-8 text-center"), attr("role", "alert") },
        {
            h("h1", { cls("text-xl font-semibold") }, { "Page not found" }),
            h("p", {}, { "No page matches ", h("code", {}, { text }), "." }),
        });
}

}
