#include "pages/update/update.hpp"

#include "components/app_container.hpp"
#include "components/button.hpp"
#include "router.hpp"

#include <updates/check_updates.hpp>

#include <ui/hooks.hpp>
#include <zo/log.hpp>

namespace zelo_orbyx::pages {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::pages::update";

}

using namespace zo::ui;

Element UpdatePage(const UpdatePageProps& props)
{
    auto opener = use_context<updates::UpdateServices>().opener;
    auto open_download = [opener, url = props.app_update.url](const Event&) {
        auto address = url;
        zo::log::debug(log_target, "UpdateUrl {}", address);
        if (auto opened = opener->open_url(address); !opened)
            zo::log::error(log_target, "Failed to open URL {}", opened.error().message);
    };

    // Where the user was before the checker opened this page; without that (the page took the
    // splash's place), the information page, from which the user continues as after the splash.
    auto router = use_context<AppRouter>();
    auto go_back = use_callback<const Event&>([router](const Event&) {
        if (!router.go_back())
            router.replace(Route::user_info());
    });

    auto content = h("div", { cls("flex-col flex justify-center items-center gap-2") },
        {
            h("p", {}, { text(updates::update_message(props.app_update)) }),
            // The maker writes the changelog as lines; HTML would run them together.
            h("p", { cls("whitespace-pre-line") }, { text(props.app_update.changelog) }),
            h("p", { cls("text-red-400 hover:text-red-300") }),
            h("div", { cls("flex gap-2") },
                {
                    component(components::Button,
                        {
                            .variant = components::ButtonVariant::Outline,
                            .size = components::ButtonSize::Sm,
                            .children = text("Back"),
                            .onclick = go_back,
                        }),
                    component(components::Button,
                        {
                            .variant = components::ButtonVariant::Outline,
                            .size = components::ButtonSize::Sm,
                            .children = text("Update"),
                            .onclick = open_download,
                        }),
                }),
        });
    return component(components::AppContainer, { .children = content, .show_user_button = false });
}

}
