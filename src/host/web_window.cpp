#include <host/web_window.hpp>

#include <zo/log.hpp>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace zelo_orbyx::host {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::host::web_window";

zo::Result<std::string> read_file(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return zo::make_error(fmt::format("Cannot read {}", path.string()));
    std::stringstream text;
    // An empty file sets the fail bit on text, because nothing was inserted, but str() still gives
    // an empty string, so an empty asset counts as a successful read.
    text << file.rdbuf();
    return text.str();
}

// GVariant texts must be valid UTF-8; a page text that is not (bytes from the network) is repaired
// rather than handed on.
std::string valid_utf8(const std::string& text)
{
    // With an explicit length, validation also rejects embedded zero bytes. Such a text takes the
    // repair path, where each offending byte becomes a replacement character, so the result can be
    // passed on as a C string without being cut short.
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return text;
    gchar* repaired = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string result(repaired);
    g_free(repaired);
    return result;
}

}

// Adding scale_factor - 1 before the integer division rounds a positive size up: 801 at scale 2
// gives 802 / 2 = 401, while 800 gives 801 / 2 = 400. A scale below 1 counts as 1, which also
// rules out division by zero.
int logical_pixels(int physical, int scale_factor)
{
    if (scale_factor < 1)
        scale_factor = 1;
    return (physical + scale_factor - 1) / scale_factor;
}

// State shared by the GTK and WebKit callbacks, which receive its address as user data. It lives
// behind a unique_ptr so that the address stays the same for as long as those callbacks are
// connected.
struct WebWindow::Impl {
    zo::ui::Dom& dom;
    std::filesystem::path assets_dir;
    std::string page_template;
    // The window owns the view once the view is added to it, so both pointers are borrowed from
    // GTK and are cleared together in on_destroy. The context is a reference of our own, released
    // in the destructor.
    GtkWidget* window { nullptr };
    WebKitWebView* view { nullptr };
    WebKitWebContext* context { nullptr };
    std::unique_ptr<PageSession> session;
    // Empty until on_first_paint sets it, and empty again once it has been taken to run.
    std::function<void()> first_paint;

    Impl(zo::ui::Dom& dom, std::filesystem::path assets_dir, std::string page_template)
        : dom(dom)
        , assets_dir(std::move(assets_dir))
        , page_template(std::move(page_template))
    {
    }

    ~Impl()
    {
        // The session goes first because its transport functions hold a raw pointer to this
        // object. Destroying the window then runs on_destroy, which still needs this object alive,
        // and the context is released last because the view was built on it.
        session.reset();
        if (window)
            gtk_widget_destroy(window);
        if (context)
            g_object_unref(context);
    }

    // Runs function_body in the page with text bound to the parameter named by argument. Passing
    // the text as a value rather than pasting it into the script means that quotes, backslashes or
    // markup in it need no escaping. Without a view the update is dropped.
    void call_runtime(const char* function_body, const char* argument, const std::string& text)
    {
        if (!view)
            return;
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        g_variant_dict_insert(&arguments, argument, "s", valid_utf8(text).c_str());
        // The user data is null, so a completion that arrives after this object is gone has no
        // pointer to it. The finished dictionary is a floating variant, which the call takes over.
        webkit_web_view_call_async_javascript_function(view, function_body, -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, on_runtime_called, nullptr);
    }

    // Runs script as it stands, so the caller must pass complete, correctly escaped JavaScript.
    // The length is passed explicitly.
    void evaluate(const std::string& script)
    {
        if (!view)
            return;
        webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, on_evaluated, nullptr);
    }

    static void on_evaluated(GObject* source, GAsyncResult* result, gpointer)
    {
        GError* error = nullptr;
        report_update(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error), error);
    }

    static void on_runtime_called(GObject* source, GAsyncResult* result, gpointer)
    {
        GError* error = nullptr;
        report_update(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error), error);
    }

    // Ends both kinds of asynchronous call and takes ownership of value and error. A failed update
    // is logged and not tried again, and the script's return value is discarded.
    static void report_update(JSCValue* value, GError* error)
    {
        if (error) {
            zo::log::warn(log_target, "The page did not take an update: {}", error->message);
            g_error_free(error);
        }
        if (value)
            g_object_unref(value);
    }

    // Answers a request with status 200 and the whole content from memory. The size is given up
    // front so that the engine knows the length of the stream.
    static void respond(WebKitURISchemeRequest* request, std::string content, std::string_view mime)
    {
        auto const size = static_cast<gint64>(content.size());
        // The bytes are copied because the stream may be read after this function has returned and
        // content is gone. Each object takes its own reference to the one before it, so ours can
        // be dropped right after the handover.
        GBytes* bytes = g_bytes_new_take(g_memdup2(content.data(), content.size()), content.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
        g_object_unref(stream);
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        webkit_uri_scheme_response_set_content_type(response, std::string(mime).c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy", std::string(content_security_policy).c_str());
        // The headers given here replace the response's own, Content-Type among them.
        soup_message_headers_set_content_type(headers, std::string(mime).c_str(), nullptr);
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        // The response takes ownership of the headers, so they are not released here.
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    }

    // Ends the request with a not-found error, whatever the cause, and puts the detail in the log.
    // A request has to be finished one way or the other, or the page would keep waiting for it.
    static void refuse(WebKitURISchemeRequest* request, const std::string& message)
    {
        zo::log::warn(log_target, "{}", message);
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data)
    {
        auto& self = *static_cast<Impl*>(data);
        // Both views point into strings owned by the request, so they must not be kept beyond this
        // callback.
        std::string_view const uri = webkit_uri_scheme_request_get_uri(request);
        std::string_view const path = webkit_uri_scheme_request_get_path(request);
        // The path alone does not tell which host was asked for, so the full address is compared
        // with the page's own prefix before the path is used.
        if (!uri.starts_with(page_uri))
            return refuse(request, fmt::format("Refused the request for {}", uri));
        // Both names of the page go through the session, which fills the template held in memory.
        // Other paths are looked up in the asset folder and read from disk again on each request.
        if (path == "/" || path == "/index.html") {
            auto page = self.session->serve(self.page_template);
            if (!page)
                return refuse(request, page.error().message);
            return respond(request, std::move(*page), "text/html");
        }
        auto file = resolve_asset(self.assets_dir, path);
        if (!file)
            return refuse(request, file.error().message);
        auto content = read_file(*file);
        if (!content)
            return refuse(request, content.error().message);
        respond(request, std::move(*content), mime_type(*file));
    }

    static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
    {
        auto& self = *static_cast<Impl*>(data);
        // The message is handed to the session as JSON text. The string belongs to this function
        // and is freed after receive returns, and a null result is ignored.
        gchar* json = jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0);
        if (json) {
            self.session->receive(json);
            g_free(json);
        }
    }

    // The page never leaves the hub: links and scripts cannot navigate the view anywhere else.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
    {
        // Returning FALSE leaves the decision to WebKit's default handling. The type must be
        // checked before the cast below, since a response decision is not a navigation decision.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        std::string_view const uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // New windows are refused even for the page's own address, because this host has just the
        // one view.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.starts_with(page_uri))
            return FALSE;
        zo::log::warn(log_target, "Refused to navigate to {}", uri);
        webkit_policy_decision_ignore(decision);
        // TRUE tells WebKit that the decision has been made here, which stops its default handler
        // from acting on it as well.
        return TRUE;
    }

    // Loading the address again starts a new web process and brings the request back to
    // on_scheme_request, so the page is served through the same session as before.
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer)
    {
        zo::log::error(log_target, "The page's web process ended ({}); loading the page again",
            reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory" : "terminated");
        webkit_web_view_load_uri(view, std::string(page_uri).c_str());
    }

    static void on_destroy(GtkWidget*, gpointer data)
    {
        auto& self = *static_cast<Impl*>(data);
        // Cleared before anything else can run, so that later calls on the WebWindow find null
        // rather than freed widgets.
        self.window = nullptr;
        self.view = nullptr;
        // The window may also go when its owner is destroyed after the loop has ended.
        if (gtk_main_level() > 0)
            gtk_main_quit();
    }
};

WebWindow::WebWindow(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

WebWindow::~WebWindow() = default;

zo::Result<std::unique_ptr<WebWindow>> WebWindow::create(const WindowConfig& config, zo::ui::Dom& dom, std::filesystem::path assets_dir)
{
    // Read before assets_dir is moved into the Impl below. It also makes a broken bundle fail
    // here, before any GTK or WebKit object exists.
    auto page_template = read_file(assets_dir / "index.html");
    if (!page_template)
        return zo::make_error(fmt::format("The page is missing from the bundle: {}", page_template.error().message));

    auto impl = std::make_unique<Impl>(dom, std::move(assets_dir), std::move(*page_template));
    // The raw pointer stays valid when the unique_ptr is moved into the WebWindow at the end, so
    // the callbacks may capture it.
    auto* self = impl.get();
    self->session = std::make_unique<PageSession>(dom,
        PageSession::Transport {
            .send_body = [self](const std::string& body) { self->call_runtime("window.zoRuntime.update(body);", "body", body); },
            .send_patches = [self](const std::vector<zo::ui::ElementPatch>& patches) {
                // JSON is a JavaScript expression: the patches go in as a literal, with no argument to
                // convert and no second parse in the page.
                self->evaluate("window.zoRuntime.patch(" + patches_json(patches) + ");");
            },
            .send_head = [self](const std::string& head) { self->call_runtime("window.zoRuntime.setHead(head);", "head", head); },
            .painted = [self] {
                // The function is taken out before it is called, so a later paint, such as one
                // after a reload, does not run it again, and the function may itself register
                // another.
                if (auto first_paint = std::exchange(self->first_paint, nullptr))
                    first_paint();
            },
        });

    // Ephemeral: the hub's own page needs no cookies or caches on disk.
    self->context = webkit_web_context_new_ephemeral();
    auto const scheme = std::string(page_scheme);
    // The scheme and its handler must be in place before the view loads its first address, or the
    // engine would not know how to fetch the page.
    webkit_web_context_register_uri_scheme(self->context, scheme.c_str(), Impl::on_scheme_request, self, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(self->context), scheme.c_str());

    WebKitUserContentManager* content_manager = webkit_user_content_manager_new();
    auto const handler = std::string(message_handler_name);
    webkit_user_content_manager_register_script_message_handler(content_manager, handler.c_str());
    // The signal's detail, after the double colon, limits this callback to messages posted to our
    // handler name.
    g_signal_connect(content_manager, ("script-message-received::" + handler).c_str(), G_CALLBACK(Impl::on_message), self);

    // Both properties can be set only at construction, hence g_object_new. The view keeps its own
    // reference to the content manager, so ours is dropped next.
    self->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", self->context, "user-content-manager", content_manager, nullptr));
    g_object_unref(content_manager);
    g_signal_connect(self->view, "decide-policy", G_CALLBACK(Impl::on_decide_policy), self);
    g_signal_connect(self->view, "web-process-terminated", G_CALLBACK(Impl::on_web_process_terminated), self);
    // The page's own background, so that no white frame shows before the first paint.
    GdkRGBA background { 0.18, 0.063, 0.396, 1.0 };
    webkit_web_view_set_background_color(self->view, &background);
    // Composited, the view draws every frame of the page's endless animations (the connection dot's
    // pulse, the spinner) whole, the card's backdrop blur included: without a GPU that is GL in
    // software, and it kept more than half a core busy on an idle page. Painted without compositing,
    // an animation frame repaints only the animated element's rectangle. The engine draws backdrop
    // filters only when compositing; the page's one blur lies over the smooth background gradient,
    // where it makes no visible difference.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(self->view), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // The window does not exist yet, so its scale is taken from the primary monitor, or from the
    // first one where the display names no primary. With no display or monitor it stays 1.
    int scale = 1;
    if (GdkDisplay* display = gdk_display_get_default()) {
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        if (!monitor && gdk_display_get_n_monitors(display) > 0)
            monitor = gdk_display_get_monitor(display, 0);
        if (monitor)
            scale = gdk_monitor_get_scale_factor(monitor);
    }

    self->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* window = GTK_WINDOW(self->window);
    gtk_window_set_title(window, config.title.c_str());
    // At scale 2 a configured width of 1200 becomes 600 logical pixels, and the minimum sizes
    // below are converted in the same way so that the two stay comparable.
    gtk_window_set_default_size(window, logical_pixels(config.width, scale), logical_pixels(config.height, scale));
    GdkGeometry hints {};
    hints.min_width = logical_pixels(config.min_width, scale);
    hints.min_height = logical_pixels(config.min_height, scale);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorated);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(self->view));
    g_signal_connect(self->window, "destroy", G_CALLBACK(Impl::on_destroy), self);

    webkit_web_view_load_uri(self->view, std::string(page_uri).c_str());
    zo::log::debug(log_target, "Window {}x{} at scale {}", config.width, config.height, scale);
    return std::unique_ptr<WebWindow>(new WebWindow(std::move(impl)));
}

GtkWindow* WebWindow::window() const { return m_impl->window ? GTK_WINDOW(m_impl->window) : nullptr; }

WebKitWebView* WebWindow::web_view() const { return m_impl->view; }

// A widget has no GdkWindow until it is realized, so before that, as after destruction, the
// default frame comes back, with zero sizes and scale 1.
WebWindow::Frame WebWindow::outer_frame() const
{
    if (!m_impl->window)
        return {};
    GdkWindow* window = gtk_widget_get_window(m_impl->window);
    if (!window)
        return {};
    GdkRectangle frame {};
    gdk_window_get_frame_extents(window, &frame);
    return { static_cast<double>(frame.width), static_cast<double>(frame.height), static_cast<double>(gtk_widget_get_scale_factor(m_impl->window)) };
}

void WebWindow::move_outer_to(int x, int y)
{
    if (!m_impl->window)
        return;
    // gtk_window_move takes logical pixels. The division truncates toward zero, so x = 101 at
    // scale 2 moves to 50, and x = -101 to -50.
    int const scale = std::max(1, gtk_widget_get_scale_factor(m_impl->window));
    gtk_window_move(GTK_WINDOW(m_impl->window), x / scale, y / scale);
}

std::optional<WebWindow::Area> WebWindow::work_area_at(int x, int y) const
{
    if (!m_impl->window)
        return std::nullopt;
    GdkDisplay* display = gtk_widget_get_display(m_impl->window);
    int const scale = std::max(1, gtk_widget_get_scale_factor(m_impl->window));
    GdkMonitor* monitor = display ? gdk_display_get_monitor_at_point(display, x / scale, y / scale) : nullptr;
    if (!monitor)
        return std::nullopt;
    GdkRectangle area {};
    gdk_monitor_get_workarea(monitor, &area);
    if (area.width <= 0 || area.height <= 0)
        return std::nullopt;
    return Area { area.x * scale, area.y * scale, area.width * scale, area.height * scale };
}

void WebWindow::present()
{
    if (m_impl->window)
        gtk_window_present(GTK_WINDOW(m_impl->window));
}

void WebWindow::set_sensitive(bool sensitive)
{
    if (m_impl->window)
        gtk_widget_set_sensitive(m_impl->window, sensitive ? TRUE : FALSE);
}

// Replaces a function that has not run yet. One set after the first paint waits until the session
// next reports a paint.
void WebWindow::on_first_paint(std::function<void()> fn) { m_impl->first_paint = std::move(fn); }

void WebWindow::run()
{
    // Once the window has been destroyed nothing would end the main loop, because on_destroy has
    // already run, so run returns at once.
    if (!m_impl->window)
        return;
    gtk_widget_show_all(m_impl->window);
    gtk_window_present(GTK_WINDOW(m_impl->window));
    gtk_main();
}

}
