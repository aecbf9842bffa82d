#include <wayland/wayland.hpp>

#include <linux_displays/edid.hpp>
#include <linux_session/answer_limit.hpp>

#include <zo/log.hpp>

#include <xdg-output-unstable-v1-client-protocol.h>
#include <xdg-shell-client-protocol.h>

#include <epoxy/egl.h>
#include <wayland-client.h>
#include <wayland-egl.h>

#include <fmt/format.h>

#include <linux/input-event-codes.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <list>
#include <set>

namespace zo::renderer::wayland {

bool roundtrip_until(wl_display* display, std::chrono::steady_clock::time_point deadline)
{
    bool done = false;
    wl_callback* sync = wl_display_sync(display);
    static constexpr wl_callback_listener listener { [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; } };
    wl_callback_add_listener(sync, &listener, &done);
    while (!done) {
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0)
                break;
        }
        if (done) {
            wl_display_cancel_read(display);
            break;
        }
        wl_display_flush(display);
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd watch { wl_display_get_fd(display), POLLIN, 0 };
        if (left <= 0 || ::poll(&watch, 1, static_cast<int>(left)) <= 0) {
            wl_display_cancel_read(display);
            wl_callback_destroy(sync);
            return false;
        }
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) {
            wl_callback_destroy(sync);
            return false;
        }
    }
    // The compositor forgets a callback once it is done, but its proxy is the client's to free.
    wl_callback_destroy(sync);
    return done && wl_display_get_error(display) == 0;
}

bool compositor_socket_named()
{
    char const* socket = std::getenv("WAYLAND_DISPLAY");
    char const* runtime = std::getenv("XDG_RUNTIME_DIR");
    return (socket && socket[0] == '/') || (runtime && runtime[0] == '/');
}

bool roundtrip(wl_display* display) { return roundtrip_until(display, std::chrono::steady_clock::now() + zo::linux_session::answer_limit); }

namespace {

constexpr std::string_view log_target = "zo::renderer::wayland";
using Clock = std::chrono::steady_clock;


struct OutputState {
    uint32_t global { 0 };
    wl_output* output { nullptr };
    zxdg_output_v1* xdg { nullptr };
    Output facts;
    int32_t geometry_x { 0 };
    int32_t geometry_y { 0 };
    int32_t mode_width { 0 };
    int32_t mode_height { 0 };
    int32_t scale { 1 };
    bool logical { false };
};

// The globals of one connection and the outputs with what they said of themselves.
class Connection {
public:
    static zo::Result<std::unique_ptr<Connection>> open()
    {
        char const* socket = std::getenv("WAYLAND_DISPLAY");
        if (!compositor_socket_named())
            return zo::make_error(fmt::format("wayland: XDG_RUNTIME_DIR is not set, so there is no compositor socket \"{}\" to connect to", socket ? socket : "wayland-0"));
        wl_log_set_handler_client([](char const* format, va_list arguments) {
            char text[512];
            std::vsnprintf(text, sizeof text, format, arguments);
            std::string_view line = text;
            while (line.ends_with('\n'))
                line.remove_suffix(1);
            zo::log::warn(log_target, "libwayland: {}", line);
        });
        wl_display* display = wl_display_connect(nullptr);
        if (!display)
            return zo::make_error(fmt::format("wayland: no compositor to connect to at \"{}\"", socket ? socket : "wayland-0"));
        auto connection = std::unique_ptr<Connection>(new Connection(display));
        connection->m_registry = wl_display_get_registry(display);
        wl_registry_add_listener(connection->m_registry, &registry_listener, connection.get());
        // Two rounds: the globals, then what each bound output says of itself.
        if (!roundtrip(display) || !(connection->bind_xdg_outputs(), roundtrip(display)))
            return zo::make_error(fmt::format("wayland: the compositor at \"{}\" did not answer within {}", socket ? socket : "wayland-0",
                zo::linux_session::limit_text(zo::linux_session::answer_limit)));
        if (!connection->m_wm_base)
            return zo::make_error("wayland: the compositor offers no xdg_wm_base, so there is no window to draw in");
        return connection;
    }

    ~Connection()
    {
        for (auto& output : m_outputs)
            destroy(output);
        if (m_pointer)
            wl_pointer_destroy(m_pointer);
        if (m_seat)
            wl_seat_destroy(m_seat);
        if (m_output_manager)
            zxdg_output_manager_v1_destroy(m_output_manager);
        if (m_wm_base)
            xdg_wm_base_destroy(m_wm_base);
        if (m_compositor)
            wl_compositor_destroy(m_compositor);
        if (m_registry)
            wl_registry_destroy(m_registry);
        wl_display_disconnect(m_display);
    }

    wl_display* display() const { return m_display; }
    wl_compositor* compositor() const { return m_compositor; }
    xdg_wm_base* wm_base() const { return m_wm_base; }
    wl_pointer* pointer() const { return m_pointer; }

    zo::Result<std::vector<Output>> outputs()
    {
        if (!roundtrip(m_display))
            return zo::make_error("wayland: the compositor did not answer when asked for its outputs");
        std::vector<Output> listed;
        for (auto const& output : m_outputs)
            listed.push_back(facts_of(output));
        return listed;
    }

    wl_output* output_at(Rect rect) const
    {
        for (auto const& output : m_outputs) {
            if (facts_of(output).rect == rect)
                return output.output;
        }
        return nullptr;
    }

private:
    explicit Connection(wl_display* display)
        : m_display(display)
    {
    }

    static Output facts_of(OutputState const& output)
    {
        Output facts = output.facts;
        // Without xdg_output, the output's place and its mode divided by its scale.
        if (!output.logical) {
            int32_t const scale = std::max(output.scale, 1);
            facts.rect = { output.geometry_x, output.geometry_y, static_cast<uint32_t>(std::max(output.mode_width / scale, 0)),
                static_cast<uint32_t>(std::max(output.mode_height / scale, 0)) };
        }
        return facts;
    }

    void destroy(OutputState& output)
    {
        if (output.xdg)
            zxdg_output_v1_destroy(output.xdg);
        if (wl_output_get_version(output.output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
            wl_output_release(output.output);
        else
            wl_output_destroy(output.output);
    }

    void bind_xdg_outputs()
    {
        for (auto& output : m_outputs)
            bind_xdg_output(output);
    }

    void bind_xdg_output(OutputState& output)
    {
        if (!m_output_manager || output.xdg)
            return;
        output.xdg = zxdg_output_manager_v1_get_xdg_output(m_output_manager, output.output);
        zxdg_output_v1_add_listener(output.xdg, &xdg_output_listener, &output);
    }

    static void on_global(void* data, wl_registry* registry, uint32_t name, char const* interface, uint32_t version)
    {
        auto* self = static_cast<Connection*>(data);
        std::string_view const kind = interface;
        if (kind == wl_compositor_interface.name) {
            self->m_compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, std::min(version, 4u)));
        } else if (kind == xdg_wm_base_interface.name) {
            self->m_wm_base = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
            xdg_wm_base_add_listener(self->m_wm_base, &wm_base_listener, nullptr);
        } else if (kind == zxdg_output_manager_v1_interface.name) {
            self->m_output_manager
                = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min(version, 3u)));
        } else if (kind == wl_seat_interface.name && !self->m_seat) {
            self->m_seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
            wl_seat_add_listener(self->m_seat, &seat_listener, self);
        } else if (kind == wl_output_interface.name) {
            auto& output = self->m_outputs.emplace_back();
            output.global = name;
            output.output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 4u)));
            wl_output_add_listener(output.output, &output_listener, &output);
            self->bind_xdg_output(output);
        }
    }

    static void on_global_remove(void* data, wl_registry*, uint32_t name)
    {
        auto* self = static_cast<Connection*>(data);
        auto gone = std::find_if(self->m_outputs.begin(), self->m_outputs.end(), [&](auto const& output) { return output.global == name; });
        if (gone == self->m_outputs.end())
            return;
        self->destroy(*gone);
        self->m_outputs.erase(gone);
    }

    static void on_geometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, char const* make, char const* model, int32_t)
    {
        auto* output = static_cast<OutputState*>(data);
        output->geometry_x = x;
        output->geometry_y = y;
        output->facts.make = make ? make : "";
        output->facts.model = model ? model : "";
    }
    static void on_mode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t)
    {
        if (!(flags & WL_OUTPUT_MODE_CURRENT))
            return;
        auto* output = static_cast<OutputState*>(data);
        output->mode_width = width;
        output->mode_height = height;
    }
    static void on_done(void*, wl_output*) { }
    static void on_scale(void* data, wl_output*, int32_t scale) { static_cast<OutputState*>(data)->scale = scale; }
    static void on_name(void* data, wl_output*, char const* name)
    {
        auto* output = static_cast<OutputState*>(data);
        if (output->facts.name.empty())
            output->facts.name = name;
    }
    static void on_description(void*, wl_output*, char const*) { }

    static void on_logical_position(void* data, zxdg_output_v1*, int32_t x, int32_t y)
    {
        auto* output = static_cast<OutputState*>(data);
        output->facts.rect.x = x;
        output->facts.rect.y = y;
        output->logical = true;
    }
    static void on_logical_size(void* data, zxdg_output_v1*, int32_t width, int32_t height)
    {
        auto* output = static_cast<OutputState*>(data);
        output->facts.rect.width = static_cast<uint32_t>(std::max(width, 0));
        output->facts.rect.height = static_cast<uint32_t>(std::max(height, 0));
        output->logical = true;
    }
    static void on_xdg_done(void*, zxdg_output_v1*) { }
    static void on_xdg_name(void* data, zxdg_output_v1*, char const* name) { static_cast<OutputState*>(data)->facts.name = name; }
    static void on_xdg_description(void*, zxdg_output_v1*, char const*) { }

    static void on_capabilities(void* data, wl_seat* seat, uint32_t capabilities)
    {
        auto* self = static_cast<Connection*>(data);
        if ((capabilities & WL_SEAT_CAPABILITY_POINTER) && !self->m_pointer)
            self->m_pointer = wl_seat_get_pointer(seat);
    }
    static void on_seat_name(void*, wl_seat*, char const*) { }

    static constexpr wl_registry_listener registry_listener { on_global, on_global_remove };
    static constexpr wl_output_listener output_listener { on_geometry, on_mode, on_done, on_scale, on_name, on_description };
    static constexpr zxdg_output_v1_listener xdg_output_listener { on_logical_position, on_logical_size, on_xdg_done, on_xdg_name, on_xdg_description };
    static constexpr xdg_wm_base_listener wm_base_listener { [](void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); } };
    static constexpr wl_seat_listener seat_listener { on_capabilities, on_seat_name };

    wl_display* m_display;
    wl_registry* m_registry { nullptr };
    wl_compositor* m_compositor { nullptr };
    xdg_wm_base* m_wm_base { nullptr };
    zxdg_output_manager_v1* m_output_manager { nullptr };
    wl_seat* m_seat { nullptr };
    wl_pointer* m_pointer { nullptr };
    // A list: the listeners hold the outputs' addresses.
    std::list<OutputState> m_outputs;
};

class WaylandWindow final : public NativeWindow {
public:
    static zo::Result<std::unique_ptr<NativeWindow>> create(Rect monitor, WindowMode mode)
    {
        auto connection = ZO_TRY(Connection::open());
        auto window = std::unique_ptr<WaylandWindow>(new WaylandWindow(std::move(connection), mode));
        ZO_TRY(window->make(monitor));
        return std::unique_ptr<NativeWindow>(std::move(window));
    }

    ~WaylandWindow() override
    {
        if (m_egl_window)
            wl_egl_window_destroy(m_egl_window);
        if (m_toplevel)
            xdg_toplevel_destroy(m_toplevel);
        if (m_xdg_surface)
            xdg_surface_destroy(m_xdg_surface);
        if (m_surface)
            wl_surface_destroy(m_surface);
    }

    unsigned egl_platform() const override { return EGL_PLATFORM_WAYLAND_KHR; }
    void* egl_display() const override { return m_connection->display(); }
    void* egl_window() override { return m_egl_window; }
    int visual_id() const override { return 0; }
    Size size() const override { return m_size; }
    // The compositor sends frame callbacks only for a surface it shows: waiting for one in
    // eglSwapBuffers would stop the drawing thread while the window is hidden.
    int swap_interval() const override { return 0; }
    int event_descriptor() const override { return wl_display_get_fd(m_connection->display()); }

    std::vector<WindowEvent> events() override
    {
        wl_display* const display = m_connection->display();
        while (wl_display_prepare_read(display) != 0)
            wl_display_dispatch_pending(display);
        wl_display_flush(display);
        pollfd watch { wl_display_get_fd(display), POLLIN, 0 };
        if (::poll(&watch, 1, 0) > 0)
            wl_display_read_events(display);
        else
            wl_display_cancel_read(display);
        wl_display_dispatch_pending(display);
        if (wl_display_get_error(display) != 0 && !m_lost) {
            m_lost = true;
            m_events.push_back({ WindowEvent::Kind::Closed, m_size });
        }
        return std::exchange(m_events, {});
    }

private:
    WaylandWindow(std::unique_ptr<Connection> connection, WindowMode mode)
        : m_connection(std::move(connection))
        , m_mode(mode)
    {
    }

    zo::Result<void> make(Rect monitor)
    {
        if (!m_connection->compositor())
            return zo::make_error("wayland: the compositor offers no wl_compositor");
        wl_output* output = nullptr;
        if (m_mode == WindowMode::Glasses) {
            output = m_connection->output_at(monitor);
            if (!output)
                return zo::make_error(fmt::format("wayland: no output of the compositor is at {},{} and {}x{}", monitor.x, monitor.y, monitor.width, monitor.height));
        }
        m_surface = wl_compositor_create_surface(m_connection->compositor());
        m_xdg_surface = xdg_wm_base_get_xdg_surface(m_connection->wm_base(), m_surface);
        xdg_surface_add_listener(m_xdg_surface, &surface_listener, this);
        m_toplevel = xdg_surface_get_toplevel(m_xdg_surface);
        xdg_toplevel_add_listener(m_toplevel, &toplevel_listener, this);
        xdg_toplevel_set_app_id(m_toplevel, "org.zeloorbyx.ArSpace");
        if (m_mode == WindowMode::Glasses) {
            m_monitor = monitor;
            wl_surface_add_listener(m_surface, &wl_surface_events, this);
            xdg_toplevel_set_title(m_toplevel, "Zelo Orbyx AR space (glasses)");
            xdg_toplevel_set_fullscreen(m_toplevel, output);
            m_size = { monitor.width, monitor.height };
        } else {
            xdg_toplevel_set_title(m_toplevel, "Zelo Orbyx AR space");
            xdg_toplevel_set_min_size(m_toplevel, 160, 100);
            m_size = { std::max<uint32_t>(monitor.width * 2 / 3, 320), std::max<uint32_t>(monitor.height * 2 / 3, 200) };
        }
        if (auto* pointer = m_connection->pointer())
            wl_pointer_add_listener(pointer, &pointer_listener, this);
        wl_surface_commit(m_surface);
        auto const deadline = Clock::now() + zo::linux_session::answer_limit;
        while (!m_configured) {
            if (!roundtrip_until(m_connection->display(), deadline))
                return zo::make_error("wayland: the compositor did not configure the window");
        }
        m_egl_window = wl_egl_window_create(m_surface, static_cast<int>(m_size.width), static_cast<int>(m_size.height));
        if (!m_egl_window)
            return zo::make_error("wayland: no EGL window on the surface");
        m_events.clear();
        return {};
    }

    static void on_surface_configure(void* data, xdg_surface* surface, uint32_t serial)
    {
        auto* self = static_cast<WaylandWindow*>(data);
        xdg_surface_ack_configure(surface, serial);
        self->m_configured = true;
        if (self->m_pending_size && *self->m_pending_size != self->m_size) {
            self->m_size = *self->m_pending_size;
            if (self->m_egl_window)
                wl_egl_window_resize(self->m_egl_window, static_cast<int>(self->m_size.width), static_cast<int>(self->m_size.height), 0, 0);
            self->m_events.push_back({ WindowEvent::Kind::Resized, self->m_size });
        } else {
            self->m_events.push_back({ WindowEvent::Kind::Exposed, self->m_size });
        }
        self->m_pending_size.reset();
    }

    // Mutter moves a fullscreen window to another monitor when the monitors change (a virtual desktop
    // added, say): the window asks for the glasses' output again whenever it shows on another one.
    static void on_surface_enter(void* data, wl_surface*, wl_output* output)
    {
        auto* self = static_cast<WaylandWindow*>(data);
        wl_output* glasses = self->m_connection->output_at(self->m_monitor);
        if (glasses && output != glasses)
            xdg_toplevel_set_fullscreen(self->m_toplevel, glasses);
    }

    static void on_toplevel_configure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*)
    {
        auto* self = static_cast<WaylandWindow*>(data);
        if (width > 0 && height > 0)
            self->m_pending_size = Size { static_cast<uint32_t>(width), static_cast<uint32_t>(height) };
    }

    static void on_close(void* data, xdg_toplevel*)
    {
        auto* self = static_cast<WaylandWindow*>(data);
        self->m_events.push_back({ WindowEvent::Kind::Closed, self->m_size });
    }

    static void on_enter(void* data, wl_pointer*, uint32_t, wl_surface* surface, wl_fixed_t x, wl_fixed_t y)
    {
        auto* self = static_cast<WaylandWindow*>(data);
        self->m_inside = surface == self->m_surface;
        self->m_last_x = wl_fixed_to_double(x);
        self->m_last_y = wl_fixed_to_double(y);
        if (self->m_inside && self->m_mode == WindowMode::Glasses)
            self->m_events.push_back({ WindowEvent::Kind::PointerEntered, self->m_size, self->m_last_x, self->m_last_y });
    }
    static void on_leave(void* data, wl_pointer*, uint32_t, wl_surface*)
    {
        auto* self = static_cast<WaylandWindow*>(data);
        self->m_inside = false;
        self->m_dragging = false;
    }
    static void on_motion(void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y)
    {
        auto* self = static_cast<WaylandWindow*>(data);
        double const px = wl_fixed_to_double(x);
        double const py = wl_fixed_to_double(y);
        if (self->m_dragging && self->m_inside)
            self->m_events.push_back({ WindowEvent::Kind::Dragged, self->m_size, px - self->m_last_x, py - self->m_last_y });
        self->m_last_x = px;
        self->m_last_y = py;
    }
    static void on_button(void* data, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state)
    {
        auto* self = static_cast<WaylandWindow*>(data);
        if (button == BTN_LEFT)
            self->m_dragging = self->m_inside && self->m_mode == WindowMode::Ordinary && state == WL_POINTER_BUTTON_STATE_PRESSED;
    }
    static void on_axis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) { }

    static constexpr xdg_surface_listener surface_listener { on_surface_configure };
    static constexpr wl_surface_listener wl_surface_events { on_surface_enter, [](void*, wl_surface*, wl_output*) { } };
    // The events left empty belong to versions newer than the ones bound.
    static constexpr xdg_toplevel_listener toplevel_listener { on_toplevel_configure, on_close, nullptr, nullptr };
    static constexpr wl_pointer_listener pointer_listener { on_enter, on_leave, on_motion, on_button, on_axis, nullptr, nullptr, nullptr, nullptr, nullptr };

    std::unique_ptr<Connection> m_connection;
    WindowMode m_mode;
    wl_surface* m_surface { nullptr };
    xdg_surface* m_xdg_surface { nullptr };
    xdg_toplevel* m_toplevel { nullptr };
    wl_egl_window* m_egl_window { nullptr };
    // The glasses' monitor in the compositor's logical space, for a glasses window.
    Rect m_monitor {};
    Size m_size;
    std::optional<Size> m_pending_size;
    bool m_configured { false };
    bool m_lost { false };
    bool m_inside { false };
    bool m_dragging { false };
    double m_last_x { 0 };
    double m_last_y { 0 };
    std::vector<WindowEvent> m_events;
};

class WaylandWindowSystem final : public WindowSystem {
public:
    WaylandWindowSystem(std::unique_ptr<Connection> connection, OutputIds ids)
        : m_connection(std::move(connection))
        , m_ids(std::move(ids))
    {
    }

    std::string name() const override
    {
        char const* socket = std::getenv("WAYLAND_DISPLAY");
        return fmt::format("Wayland (display {})", socket ? socket : "wayland-0");
    }

    zo::Result<std::vector<Monitor>> monitors() override
    {
        auto const outputs = ZO_TRY(m_connection->outputs());
        std::map<std::string, uint32_t> known;
        if (m_ids) {
            auto ids = m_ids();
            if (ids)
                known = std::move(*ids);
            else
                zo::log::warn(log_target, "the monitors are matched by place and size only: {}", ids.error().message);
        }
        return monitors_of(outputs, known);
    }

    zo::Result<std::unique_ptr<NativeWindow>> open(Rect monitor, WindowMode mode) override { return WaylandWindow::create(monitor, mode); }

private:
    std::unique_ptr<Connection> m_connection;
    OutputIds m_ids;
};

}

std::vector<Monitor> monitors_of(std::vector<Output> const& outputs, std::map<std::string, uint32_t> const& known)
{
    std::vector<Monitor> monitors;
    std::set<uint32_t> taken;
    for (auto const& output : outputs) {
        auto const named = known.find(output.name);
        uint32_t id = named != known.end() ? named->second : zo::linux_displays::display_id(fmt::format("{} {}", output.make, output.model), std::nullopt);
        if (named == known.end()) {
            while (taken.contains(id) || id == 0)
                ++id;
        }
        taken.insert(id);
        monitors.push_back({ id, output.name.empty() ? output.model : output.name, output.rect, monitors.empty() });
    }
    return monitors;
}

zo::Result<std::unique_ptr<WindowSystem>> open_window_system(OutputIds ids)
{
    auto connection = ZO_TRY(Connection::open());
    return std::unique_ptr<WindowSystem>(new WaylandWindowSystem(std::move(connection), std::move(ids)));
}

}
