// The hub's side of the click benchmark: the hub's own window and page runtime showing a page of
// the component kit in the page frame, with a probe script that clicks a collapsible section's
// title row and times each click until the runtime has morphed the new rendering in. Prints
// "Clicks: [ms, ...]" and exits.
//
//   shell_click_bench [clicks]

#include "shell_bench_common.hpp"

#include <assets.hpp>
#include <components/app_container.hpp>
#include <components/collapsible.hpp>
#include <host/web_window.hpp>
#include <router.hpp>

#include <runtime/glib_executor.hpp>
#include <ui/dom.hpp>
#include <ui/hooks.hpp>
#include <ui/router.hpp>
#include <ui/toast.hpp>

#include <gtk/gtk.h>

#include <cstdlib>

namespace {

using namespace zo::ui;
using namespace zelo_orbyx;

// The root's page frame with one kit page, the same for every route.
Element bench_page(const Route&)
{
    return component(components::AppContainer,
        {
            .children = component(components::Collapsible,
                {
                    .title = "Setup Instructions:",
                    .children = h("ol", { cls("list-decimal list-inside mt-2 space-y-1 text-white") },
                        { h("li", {}, { text("Plug the glasses in.") }), h("li", {}, { text("Choose their desktop.") }) }),
                    .initially_open = false,
                }),
            .show_user_button = true,
        });
}

Element BenchRoot(const NoProps&)
{
    auto& toasts = provide_context([] { return ToastManager(use_executor()); });
    return fragment({
        head_link("icon", std::string(FAVICON)),
        head_link("stylesheet", std::string(MAIN_CSS)),
        head_link("stylesheet", std::string(TAILWIND_CSS)),
        component(ToastFrame, ToastFrameProps { toasts }),
        component(RouterView<Route>, { .initial = Route::splash(), .page = bench_page }),
    });
}

}

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    int const clicks = argc > 1 ? std::atoi(argv[1]) : 200;

    zo::runtime::GlibExecutor executor;
    zo::ui::Dom dom(executor, zo::ui::component(BenchRoot, {}));
    auto window = zelo_orbyx::host::WebWindow::create({ .title = "ZeloOrbyx" }, dom, ZO_BUNDLE_ASSETS_DIR);
    if (!window) {
        fmt::print(stderr, "{}\n", window.error().message);
        return 1;
    }
    auto* view = (*window)->web_view();
    // The page's console goes to standard output, so that a failing probe says why.
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
    zo_bench::inject_script(webkit_web_view_get_user_content_manager(view), ZO_BENCH_SOURCE_DIR "/shell_probe_click.js");

    struct Start {
        WebKitWebView* view;
        int clicks;
    } start { view, clicks };
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event != WEBKIT_LOAD_FINISHED)
            return;
        // Let the first paint and the runtime's start settle before the clicks begin.
        g_timeout_add(1000, [](gpointer data) -> gboolean {
            auto* start = static_cast<Start*>(data);
            zo_bench::collect_samples(start->view, "return await window.zoBenchClicks(count);", start->clicks, "Clicks", [] { gtk_main_quit(); });
            return G_SOURCE_REMOVE;
        }, data);
    }), &start);

    (*window)->run();
    return 0;
}
