// The hub's side of the click benchmark: the hub's own root (every page, service and setting of the
// real hub) on the simulated machine, in the hub's window and page runtime, with a probe script that
// chooses the glasses' desktop when asked, then flips the switch on a desktop card and times each
// click until the runtime has put the new rendering in. The machine's world (the displays, hence the
// number of cards) comes from ZELO_ORBYX_SIM_WORLD. Prints "Clicks: [ms, ...]" and exits.
//
//   shell_click_bench <samples> <clicks per sample> <cards>

#include "shell_bench_common.hpp"

#include <app.hpp>
#include <assets.hpp>
#include <host/web_window.hpp>

#include <platform/back_end.hpp>
#include <platform/platform.hpp>
#include <runtime/background.hpp>
#include <runtime/glib_executor.hpp>
#include <runtime/serial_queue.hpp>
#include <storage/settings_store.hpp>
#include <system/path_resolver.hpp>
#include <ui/dom.hpp>
#include <updates/update_config.hpp>

#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    if (argc < 4) {
        fmt::print(stderr, "usage: shell_click_bench <samples> <clicks per sample> <cards>\n");
        return 2;
    }
    int const samples = std::atoi(argv[1]);
    int const per_sample = std::atoi(argv[2]);
    int const cards = std::atoi(argv[3]);

    auto settings = zo::storage::SettingsStore::create();
    if (!settings) {
        fmt::print(stderr, "{}\n", settings.error().message);
        return 1;
    }
    zo::runtime::GlibExecutor executor;
    zo::runtime::BackgroundRuntime background;
    auto platform = zelo_orbyx::platform::create_platform(executor, background);
    if (!platform) {
        fmt::print(stderr, "{}\n", platform.error().message);
        return 1;
    }
    // The settings saves go through a queue of their own, as in the hub.
    auto saves = std::make_shared<zo::runtime::SerialQueue>(background);
    auto environment = std::make_shared<zelo_orbyx::AppEnvironment>(zelo_orbyx::AppEnvironment {
        .settings = *settings,
        .settings_entries = zelo_orbyx::hooks::SettingsEntries(*settings, saves),
        .platform = std::move(*platform),
        .background = &background,
        .update_config = std::make_shared<const zelo_orbyx::updates::UpdateConfig>(zelo_orbyx::updates::load_update_config(settings->directory())),
        .renderer_path = ZO_STAND_IN_PATH,
        .tray_icon_path = zo::os::asset_release_path_for(ZO_BUNDLE_DIR "/Contents/MacOS/zelo_orbyx", zelo_orbyx::TRAY_ICON),
        .tray_window = nullptr,
        .remote_actions = nullptr,
        .start_at_login = nullptr,
        .window_libraries = {},
        .after_first_paint = nullptr,
    });
    zo::ui::Dom dom(executor, zo::ui::component(zelo_orbyx::App, zelo_orbyx::AppProps { environment }));

    auto window = zelo_orbyx::host::WebWindow::create({ .title = "ZeloOrbyx" }, dom, ZO_BUNDLE_DIR "/Contents/Resources/assets");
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
        int samples;
        int per_sample;
        int cards;
    } start { view, samples, per_sample, cards };
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event != WEBKIT_LOAD_FINISHED)
            return;
        auto* start = static_cast<Start*>(data);
        auto const call = fmt::format("return await window.zoBenchClicks(count, {}, {});", start->per_sample, start->cards);
        zo_bench::collect_samples(start->view, call.c_str(), start->samples, "Clicks", [] { gtk_main_quit(); });
    }), &start);

    (*window)->run();
    return 0;
}
