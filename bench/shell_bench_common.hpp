#pragma once

// Shared by the shell benchmarks' two windows: reading the injected probe script and calling a
// page function whose promise resolves to a list of samples.

#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace zo_bench {

inline std::string read_text(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline void inject_script(WebKitUserContentManager* manager, const std::string& path)
{
    auto const source = read_text(path);
    if (source.empty())
        fmt::print(stderr, "Cannot read the probe script {}\n", path);
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

// Calls `body` (which awaits and returns the samples) with `count` as its argument, prints
// "<label>: <samples as JSON>" and then runs `done`.
inline void collect_samples(WebKitWebView* view, const char* body, int count, std::string label, std::function<void()> done)
{
    struct Call {
        std::string label;
        std::function<void()> done;
    };
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "count", "i", count);
    webkit_web_view_call_async_javascript_function(
        view, body, -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* call = static_cast<Call*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (error) {
                fmt::print(stderr, "{} failed: {}\n", call->label, error->message);
                g_error_free(error);
            } else {
                gchar* json = jsc_value_to_json(value, 0);
                fmt::print("{}: {}\n", call->label, json ? json : "null");
                std::fflush(stdout);
                g_free(json);
                g_object_unref(value);
            }
            call->done();
            delete call;
        },
        new Call { std::move(label), std::move(done) });
}

}
