/*
 * Frames a page in one card: a header with the product name, an optional back button and a slot at
 * the right, then the page's own content, then a footer with the version. Each render decides from
 * the router and the props which header parts appear, and clicks on the two buttons go back to
 * that same router. The parts are built first and put together in the final return.
 */
#include "components/app_container.hpp"

#include "components/button.hpp"
#include "components/card.hpp"
#include "router.hpp"

#include <ui/hooks.hpp>
#include <ui/icon.hpp>

namespace zelo_orbyx::components {

using namespace zo::ui;

namespace {
constexpr std::string_view header_button_classes = "border-violet-500 text-violet-200 hover:bg-violet-700";
}

Element AppContainer(const AppContainerProps& props)
{
    auto router = use_context<AppRouter>();
    // The router is captured by value, because the click comes after this function has returned.
    // Both callbacks are made outside the branches below, so the same hooks run in the same order
    // whichever buttons appear.
    auto go_back = use_callback<const Event&>([router](const Event&) { router.go_back(); });
    auto open_user_info = use_callback<const Event&>([router](const Event&) { router.push(Route::user_info()); });

    // Stays a default element when there is nowhere to go back to, and is still passed to the
    // title row.
    Element back_button;
    if (router.can_go_back()) {
        back_button = component(Button,
            {
                .variant = ButtonVariant::Outline,
                .size = ButtonSize::Default,
                .class_ = std::string(header_button_classes),
                .children = icon("step-back", "h-8 w-8 text-violet-300"),
                .onclick = go_back,
                .label = "Back",
            });
    }

    // A given header_right wins over show_user_button, even when both are set. With neither, the
    // slot keeps its default element.
    Element right;
    if (props.header_right) {
        right = *props.header_right;
    } else if (props.show_user_button) {
        right = component(Button,
            {
                .variant = ButtonVariant::Outline,
                .size = ButtonSize::Default,
                .class_ = std::string(header_button_classes),
                .children = icon("user", "h-8 w-8 text-violet-300"),
                .onclick = open_user_info,
                .label = "Permissions and information",
            });
    }

    // The title row has two children, so justify-between puts the back button, icon and name at
    // the left and the slot at the right edge.
    auto header = component(CardHeader,
        { .children = fragment({
              component(CardTitle,
                  {
                      .class_ = "text-2xl md:text-3xl flex items-center justify-between",
                      .children = fragment({
                          h("div", { cls("flex items-center gap-2") }, { back_button, icon("glasses", "h-8 w-8 text-violet-300"), "ZeloOrbyx" }),
                          right,
                      }),
                  }),
              component(CardDescription, { .class_ = "text-violet-200", .children = text("Redefine Your Workspace") }),
          }) });

    auto footer = component(CardFooter,
        {
            .class_ = "border-t border-violet-700/50 pt-4 flex justify-between",
            .children = fragment({
                h("p", { cls("text-violet-300 text-sm") }, { "Zelo Orbyx v" + std::string(CURRENT_VERSION) }),
                props.footer_right.value_or(Element {}),
            }),
        });

    // The outer element fills at least the window's height with the gradient, and the inner one
    // limits the width and centres the card. The card's background is mostly transparent, so the
    // gradient shows through it blurred.
    return h("div", { cls("min-h-screen bg-gradient-to-br from-violet-900 via-violet-800 to-purple-900 p-4 md:p-8") },
        { h("div", { cls("max-w-4xl mx-auto space-y-6") },
            { component(Card,
                {
                    .class_ = "border-violet-300 bg-white/10 backdrop-blur-md text-white shadow-xl",
                    .children = fragment({ header, component(CardContent, { .children = props.children }), footer }),
                }) }) });
}

}
