// The baseline of the renderer's GNOME benchmark: a bare program that does only what the renderer
// cannot do without on GNOME. It records each desktop's monitor through Mutter's ScreenCast without
// the cursor (as the renderer records the pictures; it draws no pointer, so it asks for none), takes
// the frames from PipeWire in shared memory, uploads each new one whole into a texture of its size and draws the textures as
// quads side by side into a fullscreen window on the glasses' output, through EGL and OpenGL ES 3.
// No scene, no head tracking, no link, no damage tracking.
//
// With --pointer-stream it also records each desktop's monitor a second time with the cursor as
// metadata and reads nothing of that stream, as the renderer follows the pointer: what that second
// stream costs Mutter shows in the benchmark's figures apart from the renderer's own.
//
//   bare_gnome_space [--pointer-stream] <Wayland socket> <glasses output> <desktop connector>...
//
// It runs until it is killed.

#include "mutter_cast.hpp"

#include <linux_media/pipewire_capture.hpp>
#include <linux_session/session_bus.hpp>

#include <xdg-output-unstable-v1-client-protocol.h>
#include <xdg-shell-client-protocol.h>

#include <wayland-client.h>
#include <wayland-egl.h>

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

char const* const vertex_shader = R"(#version 300 es
uniform vec4 u_place;
out vec2 v_at;
void main() {
    vec2 corner = vec2(gl_VertexID & 1, gl_VertexID >> 1);
    v_at = vec2(corner.x, 1.0 - corner.y);
    gl_Position = vec4(u_place.xy + corner * u_place.zw, 0.0, 1.0);
}
)";
// The frames come as blue, green, red, padding; the shader swaps them rather than the CPU.
char const* const fragment_shader = R"(#version 300 es
precision mediump float;
uniform sampler2D u_picture;
in vec2 v_at;
out vec4 colour;
void main() { colour = vec4(texture(u_picture, v_at).bgr, 1.0); }
)";

int fail(std::string const& why)
{
    std::fprintf(stderr, "bare_gnome_space: %s\n", why.c_str());
    return 1;
}

GLuint compile(GLenum kind, char const* source)
{
    GLuint const shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

// A desktop's newest frame, handed from its stream's thread to the drawing loop.
struct Desktop {
    std::unique_ptr<zo::bench::MonitorCast> cast;
    std::unique_ptr<zo::linux_media::PipeWireCapture> capture;
    std::unique_ptr<zo::bench::MonitorCast> pointer_cast;
    std::unique_ptr<zo::linux_media::PipeWireCapture> pointer;
    std::mutex mutex;
    std::vector<uint8_t> pixels;
    uint32_t width { 0 };
    uint32_t height { 0 };
    bool fresh { false };
    GLuint texture { 0 };
    uint32_t texture_width { 0 };
    uint32_t texture_height { 0 };
};

struct Output {
    wl_output* output { nullptr };
    zxdg_output_v1* xdg { nullptr };
    std::string name;
};

struct Window {
    wl_compositor* compositor { nullptr };
    xdg_wm_base* wm_base { nullptr };
    zxdg_output_manager_v1* output_manager { nullptr };
    std::list<Output> outputs;
    int32_t width { 0 };
    int32_t height { 0 };
    bool configured { false };
};

void on_global(void* data, wl_registry* registry, uint32_t name, char const* interface, uint32_t version)
{
    auto* window = static_cast<Window*>(data);
    std::string_view const kind = interface;
    if (kind == wl_compositor_interface.name)
        window->compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    else if (kind == xdg_wm_base_interface.name)
        window->wm_base = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    else if (kind == zxdg_output_manager_v1_interface.name)
        window->output_manager = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min(version, 3u)));
    else if (kind == wl_output_interface.name)
        window->outputs.push_back({ static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 2)), nullptr, {} });
}

constexpr wl_registry_listener registry_listener { on_global, [](void*, wl_registry*, uint32_t) { } };
constexpr zxdg_output_v1_listener xdg_output_listener { [](void*, zxdg_output_v1*, int32_t, int32_t) { }, [](void*, zxdg_output_v1*, int32_t, int32_t) { },
    [](void*, zxdg_output_v1*) { }, [](void* data, zxdg_output_v1*, char const* name) { static_cast<Output*>(data)->name = name; },
    [](void*, zxdg_output_v1*, char const*) { } };
constexpr xdg_wm_base_listener wm_base_listener { [](void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); } };
constexpr xdg_surface_listener surface_listener { [](void* data, xdg_surface* surface, uint32_t serial) {
    xdg_surface_ack_configure(surface, serial);
    static_cast<Window*>(data)->configured = true;
} };
constexpr xdg_toplevel_listener toplevel_listener { [](void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
    auto* window = static_cast<Window*>(data);
    if (width > 0 && height > 0) {
        window->width = width;
        window->height = height;
    }
}, [](void*, xdg_toplevel*) { }, nullptr, nullptr };

}

int main(int argc, char** argv)
{
    bool const pointer_stream = argc > 1 && std::string_view(argv[1]) == "--pointer-stream";
    if (pointer_stream) {
        --argc;
        ++argv;
    }
    if (argc < 4)
        return fail("usage: bare_gnome_space [--pointer-stream] <Wayland socket> <glasses output> <desktop connector>...");
    int const frames_ready = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    auto bus = zo::linux_session::SessionBus::create();
    if (!bus)
        return fail(bus.error().message);
    std::vector<std::unique_ptr<Desktop>> desktops;
    for (int i = 3; i < argc; ++i) {
        auto desktop = std::make_unique<Desktop>();
        auto cast = zo::bench::MonitorCast::start(*bus, argv[i], zo::bench::MonitorCast::Cursor::Hidden);
        if (!cast)
            return fail(cast.error().message);
        desktop->cast = std::move(*cast);
        Desktop* raw = desktop.get();
        zo::linux_media::CaptureHandlers handlers;
        handlers.frame = [raw, frames_ready](zo::linux_media::CapturedFrame const& frame) {
            {
                std::lock_guard lock(raw->mutex);
                zo::linux_media::copy_as_bgrx(frame, raw->pixels);
                raw->width = frame.width;
                raw->height = frame.height;
                raw->fresh = true;
            }
            uint64_t one = 1;
            [[maybe_unused]] auto _ = ::write(frames_ready, &one, sizeof one);
        };
        auto capture = zo::linux_media::PipeWireCapture::connect(desktop->cast->node(), { 60, -1, {} }, std::move(handlers));
        if (!capture)
            return fail(capture.error().message);
        desktop->capture = std::move(*capture);
        if (pointer_stream) {
            auto pointer_cast = zo::bench::MonitorCast::start(*bus, argv[i], zo::bench::MonitorCast::Cursor::Metadata);
            if (!pointer_cast)
                return fail(pointer_cast.error().message);
            desktop->pointer_cast = std::move(*pointer_cast);
            auto pointer = zo::linux_media::PipeWireCapture::connect(desktop->pointer_cast->node(), { 60, -1, {} }, {});
            if (!pointer)
                return fail(pointer.error().message);
            desktop->pointer = std::move(*pointer);
        }
        desktops.push_back(std::move(desktop));
    }

    wl_display* const display = wl_display_connect(argv[1]);
    if (!display)
        return fail(std::string("no Wayland compositor at ") + argv[1]);
    Window window;
    wl_registry* const registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, &window);
    wl_display_roundtrip(display);
    if (!window.compositor || !window.wm_base || !window.output_manager)
        return fail("the compositor lacks wl_compositor, xdg_wm_base or xdg_output");
    xdg_wm_base_add_listener(window.wm_base, &wm_base_listener, nullptr);
    for (auto& output : window.outputs) {
        output.xdg = zxdg_output_manager_v1_get_xdg_output(window.output_manager, output.output);
        zxdg_output_v1_add_listener(output.xdg, &xdg_output_listener, &output);
    }
    wl_display_roundtrip(display);
    wl_output* glasses = nullptr;
    for (auto const& output : window.outputs) {
        if (output.name == argv[2])
            glasses = output.output;
    }
    if (!glasses)
        return fail(std::string("no output ") + argv[2]);
    wl_surface* const surface = wl_compositor_create_surface(window.compositor);
    xdg_surface* const shell_surface = xdg_wm_base_get_xdg_surface(window.wm_base, surface);
    xdg_surface_add_listener(shell_surface, &surface_listener, &window);
    xdg_toplevel* const toplevel = xdg_surface_get_toplevel(shell_surface);
    xdg_toplevel_add_listener(toplevel, &toplevel_listener, &window);
    xdg_toplevel_set_title(toplevel, "bare GNOME space");
    xdg_toplevel_set_fullscreen(toplevel, glasses);
    wl_surface_commit(surface);
    while (!window.configured || window.width == 0) {
        if (wl_display_dispatch(display) < 0)
            return fail("the compositor did not configure the window");
    }
    wl_egl_window* const native = wl_egl_window_create(surface, window.width, window.height);

    EGLDisplay const egl = eglGetPlatformDisplayEXT(EGL_PLATFORM_WAYLAND_KHR, display, nullptr);
    if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_ES_API))
        return fail("no EGL display with OpenGL ES");
    EGLint const wanted[] = { EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
        EGL_NONE };
    EGLConfig config {};
    EGLint count = 0;
    if (!eglChooseConfig(egl, wanted, &config, 1, &count) || count == 0)
        return fail("no EGL configuration for OpenGL ES 3 in a window");
    EGLint const version[] = { EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE };
    EGLContext const context = eglCreateContext(egl, config, EGL_NO_CONTEXT, version);
    EGLSurface const egl_surface = eglCreatePlatformWindowSurfaceEXT(egl, config, native, nullptr);
    if (context == EGL_NO_CONTEXT || egl_surface == EGL_NO_SURFACE || !eglMakeCurrent(egl, egl_surface, egl_surface, context))
        return fail("no OpenGL ES 3 context on the window");
    // As the renderer: a frame callback never comes for a hidden surface, and would stop the loop.
    eglSwapInterval(egl, 0);

    GLuint const program = glCreateProgram();
    glAttachShader(program, compile(GL_VERTEX_SHADER, vertex_shader));
    glAttachShader(program, compile(GL_FRAGMENT_SHADER, fragment_shader));
    glLinkProgram(program);
    glUseProgram(program);
    GLint const place = glGetUniformLocation(program, "u_place");
    GLuint vertex_array = 0;
    glGenVertexArrays(1, &vertex_array);
    glBindVertexArray(vertex_array);
    for (auto& desktop : desktops) {
        glGenTextures(1, &desktop->texture);
        glBindTexture(GL_TEXTURE_2D, desktop->texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }

    float const share = 2.0F / static_cast<float>(desktops.size());
    for (;;) {
        wl_display_dispatch_pending(display);
        wl_display_flush(display);
        pollfd watches[2] = { { wl_display_get_fd(display), POLLIN, 0 }, { frames_ready, POLLIN, 0 } };
        if (::poll(watches, 2, -1) < 0)
            continue;
        if ((watches[0].revents & POLLIN) && wl_display_dispatch(display) < 0)
            return fail("the compositor closed the connection");
        if (!(watches[1].revents & POLLIN))
            continue;
        uint64_t frames = 0;
        [[maybe_unused]] auto _ = ::read(frames_ready, &frames, sizeof frames);
        glViewport(0, 0, window.width, window.height);
        glClear(GL_COLOR_BUFFER_BIT);
        for (size_t i = 0; i < desktops.size(); ++i) {
            auto& desktop = *desktops[i];
            glBindTexture(GL_TEXTURE_2D, desktop.texture);
            {
                std::lock_guard lock(desktop.mutex);
                if (desktop.fresh && desktop.width > 0) {
                    if (desktop.width != desktop.texture_width || desktop.height != desktop.texture_height) {
                        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(desktop.width), static_cast<GLsizei>(desktop.height), 0, GL_RGBA,
                            GL_UNSIGNED_BYTE, nullptr);
                        desktop.texture_width = desktop.width;
                        desktop.texture_height = desktop.height;
                    }
                    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(desktop.width), static_cast<GLsizei>(desktop.height), GL_RGBA,
                        GL_UNSIGNED_BYTE, desktop.pixels.data());
                    desktop.fresh = false;
                }
            }
            glUniform4f(place, -1.0F + share * static_cast<float>(i), -1.0F, share, 2.0F);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
        eglSwapBuffers(egl, egl_surface);
    }
}
