#pragma once

// A small Wayland client of the tests' own: a fullscreen window on one output, by its name, showing
// a picture of two colours, left and right, whose mirror image would show. Its thread answers the
// compositor and repaints as soon as it is asked.

#include "renderer_run.hpp"

#include <xdg-output-unstable-v1-client-protocol.h>
#include <xdg-shell-client-protocol.h>

#include <wayland-client.h>

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include <sys/eventfd.h>
#include <sys/mman.h>

namespace zo::renderer::testing {

class TwoColourWindow {
public:
    TwoColourWindow(std::string const& socket, std::string output_name)
        : m_output_name(std::move(output_name))
    {
        m_display = wl_display_connect(socket.c_str());
        if (!m_display)
            return;
        m_registry = wl_display_get_registry(m_display);
        wl_registry_add_listener(m_registry, &registry_listener, this);
        wl_display_roundtrip(m_display);
        for (auto& output : m_outputs) {
            if (m_output_manager) {
                output.xdg = zxdg_output_manager_v1_get_xdg_output(m_output_manager, output.output);
                zxdg_output_v1_add_listener(output.xdg, &xdg_output_listener, &output);
            }
        }
        wl_display_roundtrip(m_display);
        wl_output* target = nullptr;
        for (auto const& output : m_outputs) {
            if (output.name == m_output_name)
                target = output.output;
        }
        if (!target || !m_compositor || !m_shm || !m_wm_base)
            return;
        m_surface = wl_compositor_create_surface(m_compositor);
        m_xdg_surface = xdg_wm_base_get_xdg_surface(m_wm_base, m_surface);
        xdg_surface_add_listener(m_xdg_surface, &surface_listener, this);
        m_toplevel = xdg_surface_get_toplevel(m_xdg_surface);
        xdg_toplevel_add_listener(m_toplevel, &toplevel_listener, this);
        xdg_toplevel_set_title(m_toplevel, "two colours");
        xdg_toplevel_set_fullscreen(m_toplevel, target);
        wl_surface_commit(m_surface);
        while (!m_configured && wl_display_dispatch(m_display) >= 0) { }
        m_ready = m_configured && m_width > 0 && m_height > 0;
        m_thread = std::thread([this] { run(); });
    }

    ~TwoColourWindow()
    {
        m_stop = true;
        wake();
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_wake);
        if (!m_display)
            return;
        // Every proxy is the client's to free; the sanitizer's leak check counts the ones left.
        if (m_buffer)
            wl_buffer_destroy(m_buffer);
        if (m_toplevel)
            xdg_toplevel_destroy(m_toplevel);
        if (m_xdg_surface)
            xdg_surface_destroy(m_xdg_surface);
        if (m_surface)
            wl_surface_destroy(m_surface);
        for (auto& output : m_outputs) {
            if (output.xdg)
                zxdg_output_v1_destroy(output.xdg);
            wl_output_destroy(output.output);
        }
        if (m_output_manager)
            zxdg_output_manager_v1_destroy(m_output_manager);
        if (m_wm_base)
            xdg_wm_base_destroy(m_wm_base);
        if (m_shm)
            wl_shm_destroy(m_shm);
        if (m_compositor)
            wl_compositor_destroy(m_compositor);
        if (m_registry)
            wl_registry_destroy(m_registry);
        wl_display_disconnect(m_display);
    }

    bool ready() const { return m_ready; }

    void paint(Colour left, Colour right)
    {
        {
            std::lock_guard lock(m_mutex);
            m_left = left;
            m_right = right;
            m_repaint = true;
        }
        wake();
    }

    // When the newest picture asked for was committed and sent to the compositor, and how many were.
    std::pair<Clock::time_point, uint64_t> last_commit()
    {
        std::lock_guard lock(m_mutex);
        return { m_committed_at, m_commits };
    }

private:
    struct Output {
        wl_output* output { nullptr };
        zxdg_output_v1* xdg { nullptr };
        std::string name;
    };

    void wake()
    {
        uint64_t one = 1;
        [[maybe_unused]] auto _ = ::write(m_wake, &one, sizeof one);
    }

    void run()
    {
        while (!m_stop) {
            bool repaint = false;
            Colour left {};
            Colour right {};
            {
                std::lock_guard lock(m_mutex);
                repaint = std::exchange(m_repaint, false);
                left = m_left;
                right = m_right;
            }
            if (repaint)
                draw(left, right);
            wl_display_flush(m_display);
            if (repaint) {
                std::lock_guard lock(m_mutex);
                m_committed_at = Clock::now();
                ++m_commits;
            }
            pollfd watches[2] = { { wl_display_get_fd(m_display), POLLIN, 0 }, { m_wake, POLLIN, 0 } };
            if (::poll(watches, 2, 20) > 0 && (watches[0].revents & POLLIN))
                wl_display_dispatch(m_display);
            else
                wl_display_dispatch_pending(m_display);
            if (watches[1].revents & POLLIN) {
                uint64_t count = 0;
                [[maybe_unused]] auto _ = ::read(m_wake, &count, sizeof count);
            }
        }
    }

    void draw(Colour left, Colour right)
    {
        int32_t const stride = m_width * 4;
        std::size_t const bytes = static_cast<std::size_t>(stride) * m_height;
        int const fd = ::memfd_create("two-colours", MFD_CLOEXEC);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0)
            return;
        auto* pixels = static_cast<uint32_t*>(::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        auto const value = [](Colour colour) {
            return 0xff000000u | static_cast<uint32_t>(colour.red) << 16 | static_cast<uint32_t>(colour.green) << 8 | static_cast<uint32_t>(colour.blue);
        };
        for (int32_t y = 0; y < m_height; ++y) {
            for (int32_t x = 0; x < m_width; ++x)
                pixels[y * m_width + x] = value(x < m_width / 2 ? left : right);
        }
        ::munmap(pixels, bytes);
        wl_shm_pool* pool = wl_shm_create_pool(m_shm, fd, static_cast<int32_t>(bytes));
        wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, m_width, m_height, stride, WL_SHM_FORMAT_XRGB8888);
        wl_shm_pool_destroy(pool);
        ::close(fd);
        wl_surface_attach(m_surface, buffer, 0, 0);
        wl_surface_damage(m_surface, 0, 0, m_width, m_height);
        wl_surface_commit(m_surface);
        if (m_buffer)
            wl_buffer_destroy(m_buffer);
        m_buffer = buffer;
    }

    static void on_global(void* data, wl_registry* registry, uint32_t name, char const* interface, uint32_t version)
    {
        auto* self = static_cast<TwoColourWindow*>(data);
        std::string_view const kind = interface;
        if (kind == wl_compositor_interface.name)
            self->m_compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
        else if (kind == wl_shm_interface.name)
            self->m_shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        else if (kind == xdg_wm_base_interface.name) {
            self->m_wm_base = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
            xdg_wm_base_add_listener(self->m_wm_base, &wm_base_listener, nullptr);
        } else if (kind == zxdg_output_manager_v1_interface.name)
            self->m_output_manager = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min(version, 3u)));
        else if (kind == wl_output_interface.name)
            self->m_outputs.push_back({ static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 2)), nullptr, {} });
    }
    static void on_global_remove(void*, wl_registry*, uint32_t) { }
    static void on_xdg_name(void* data, zxdg_output_v1*, char const* name) { static_cast<Output*>(data)->name = name; }
    static void on_surface_configure(void* data, xdg_surface* surface, uint32_t serial)
    {
        auto* self = static_cast<TwoColourWindow*>(data);
        xdg_surface_ack_configure(surface, serial);
        if (!self->m_configured) {
            self->m_configured = true;
            self->draw(self->m_left, self->m_right);
        }
    }
    static void on_toplevel_configure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*)
    {
        auto* self = static_cast<TwoColourWindow*>(data);
        if (width > 0 && height > 0) {
            self->m_width = width;
            self->m_height = height;
        }
    }

    static constexpr wl_registry_listener registry_listener { on_global, on_global_remove };
    static constexpr zxdg_output_v1_listener xdg_output_listener { [](void*, zxdg_output_v1*, int32_t, int32_t) { },
        [](void*, zxdg_output_v1*, int32_t, int32_t) { }, [](void*, zxdg_output_v1*) { }, on_xdg_name, [](void*, zxdg_output_v1*, char const*) { } };
    static constexpr xdg_wm_base_listener wm_base_listener { [](void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); } };
    static constexpr xdg_surface_listener surface_listener { on_surface_configure };
    static constexpr xdg_toplevel_listener toplevel_listener { on_toplevel_configure, [](void*, xdg_toplevel*) { }, nullptr, nullptr };

    std::string m_output_name;
    wl_display* m_display { nullptr };
    wl_registry* m_registry { nullptr };
    wl_compositor* m_compositor { nullptr };
    wl_shm* m_shm { nullptr };
    xdg_wm_base* m_wm_base { nullptr };
    zxdg_output_manager_v1* m_output_manager { nullptr };
    std::list<Output> m_outputs;
    wl_surface* m_surface { nullptr };
    xdg_surface* m_xdg_surface { nullptr };
    xdg_toplevel* m_toplevel { nullptr };
    wl_buffer* m_buffer { nullptr };
    int32_t m_width { 0 };
    int32_t m_height { 0 };
    bool m_configured { false };
    bool m_ready { false };
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
    std::mutex m_mutex;
    Colour m_left { 255, 0, 0 };
    Colour m_right { 0, 0, 255 };
    bool m_repaint { false };
    Clock::time_point m_committed_at {};
    uint64_t m_commits { 0 };
    int m_wake { ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) };
};

}
