// The baseline of the shell benchmarks: a bare GTK + WebKitGTK window of the hub's size that loads
// a page file, with nothing of the hub in it. It prints "First paint at <ms since the epoch>", then
// either idles until it is killed or, given a count, takes that many samples of postMessage ->
// native -> evaluate-JavaScript round trips (each the mean of a run of them), prints them and exits.
//
//   shell_bare_window <page.html> [samples] [round trips per sample]

#include "shell_bench_common.hpp"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>

namespace {

struct Bare {
    WebKitWebView* view { nullptr };
    int samples { 0 };
    int per_sample { 1 };
};

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    auto& bare = *static_cast<Bare*>(data);
    gchar* text = jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0);
    auto const message = nlohmann::json::parse(text ? text : "null", nullptr, false);
    g_free(text);
    if (!message.is_object())
        return;
    if (message.value("type", "") == "ping") {
        webkit_web_view_call_async_javascript_function(bare.view, "window.zoBenchPong();", -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    } else if (message.value("type", "") == "painted") {
        fmt::print("First paint at {:.3f} ms since the epoch\n", message.value("time", 0.0));
        std::fflush(stdout);
        if (bare.samples > 0) {
            auto const call = fmt::format("return await window.zoBenchRoundTrips(count, {});", bare.per_sample);
            zo_bench::collect_samples(bare.view, call.c_str(), bare.samples, "Round trips", [] { gtk_main_quit(); });
        }
    }
}

}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fmt::print(stderr, "usage: shell_bare_window <page.html> [samples] [round trips per sample]\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    Bare bare;
    bare.samples = argc > 2 ? std::atoi(argv[2]) : 0;
    bare.per_sample = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;

    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(manager, "bench");
    g_signal_connect(manager, "script-message-received::bench", G_CALLBACK(on_message), &bare);
    zo_bench::inject_script(manager, ZO_BENCH_SOURCE_DIR "/shell_probe_bare.js");
    bare.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(manager));

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bare.view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
    webkit_web_view_load_uri(bare.view, uri);
    g_free(uri);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
