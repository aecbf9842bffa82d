#include "pages/splash.hpp"

#include "components/app_container.hpp"
#include "components/spinner.hpp"
#include "hooks/use_arc_context.hpp"
#include "pages/hub_context.hpp"
#include "router.hpp"

#include <services/auth_service.hpp>
#include <updates/check_updates.hpp>

#include <runtime/task.hpp>
#include <ui/hooks.hpp>

namespace zelo_orbyx::pages {

using namespace zo::ui;
using zo::runtime::Shared;
using zo::runtime::Task;

namespace {

Task check_for_update(AppRouter router, updates::UpdateServices services)
{
    co_await updates::check_app_update_with_dialog(update_page_opener(router), services);
}

// The start-up gate: the AuthService lock is held for the one question only.
Task start_up_gate(Shared<services::AuthService> auth, AppRouter router)
{
    bool const go_home = auth.write()->can_go_to_home();
    router.replace(go_home ? Route::home() : Route::user_info());
    co_return;
}

}

Element Splash(const NoProps&)
{
    auto router = use_context<AppRouter>();
    auto const hub = use_context<HubContext>();
    auto const updates = use_context<updates::UpdateServices>();
    auto auth = hooks::use_arc_context<services::AuthService>();

    use_hook([&] { return hub.root_tasks.spawn(check_for_update(router, updates)); });
    use_task([&] { return start_up_gate(auth, router); });

    return component(components::AppContainer, { .children = components::spinner("Loading") });
}

}
