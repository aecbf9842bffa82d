// The baseline of the renderer's benchmarks: a bare program that does only what the renderer cannot
// do without. Each refresh it grabs every desktop through X11 shared memory, uploads it into a
// texture of the desktop's size and draws the textures as quads side by side into a window over the
// glasses' monitor, through EGL and OpenGL ES 3. No scene, no head tracking, no link, no damage
// tracking, no threads.
//
//   bare_ar_space <glasses x,y,width,height> <desktop x,y,width,height>...
//
// It runs until it is killed.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

struct Rect {
    int x, y, width, height;
};

bool parse(char const* text, Rect& rect) { return std::sscanf(text, "%d,%d,%d,%d", &rect.x, &rect.y, &rect.width, &rect.height) == 4 && rect.width > 0 && rect.height > 0; }

struct Desktop {
    Rect rect;
    XImage* image;
    XShmSegmentInfo segment;
    GLuint texture;
};

// The desktop's bytes are X's BGRA; the shader swaps them rather than the CPU.
char const* const vertex_shader = R"(#version 300 es
uniform vec4 u_place;
out vec2 v_at;
void main() {
    vec2 corner = vec2(gl_VertexID & 1, gl_VertexID >> 1);
    v_at = vec2(corner.x, 1.0 - corner.y);
    gl_Position = vec4(u_place.xy + corner * u_place.zw, 0.0, 1.0);
}
)";
char const* const fragment_shader = R"(#version 300 es
precision mediump float;
uniform sampler2D u_picture;
in vec2 v_at;
out vec4 colour;
void main() { colour = vec4(texture(u_picture, v_at).bgr, 1.0); }
)";

GLuint compile(GLenum kind, char const* source)
{
    GLuint const shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint done = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &done);
    return done ? shader : 0;
}

int fail(char const* why)
{
    std::fprintf(stderr, "bare_ar_space: %s\n", why);
    return 1;
}

}

int main(int argc, char** argv)
{
    Rect glasses {};
    if (argc < 3 || !parse(argv[1], glasses))
        return fail("usage: bare_ar_space <glasses x,y,width,height> <desktop x,y,width,height>...");
    ::Display* x = XOpenDisplay(nullptr);
    if (!x || !XShmQueryExtension(x))
        return fail("no X server with shared memory");
    int const screen = DefaultScreen(x);
    // The images keep the address of their segment's record, so the records never move.
    std::vector<Desktop> desktops(static_cast<size_t>(argc - 2));
    for (int i = 2; i < argc; ++i) {
        Desktop& desktop = desktops[static_cast<size_t>(i - 2)];
        if (!parse(argv[i], desktop.rect))
            return fail("a desktop is x,y,width,height");
        desktop.image = XShmCreateImage(x, DefaultVisual(x, screen), static_cast<unsigned>(DefaultDepth(x, screen)), ZPixmap, nullptr, &desktop.segment,
            static_cast<unsigned>(desktop.rect.width), static_cast<unsigned>(desktop.rect.height));
        desktop.segment.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(desktop.image->bytes_per_line) * desktop.image->height, IPC_CREAT | 0600);
        desktop.segment.shmaddr = desktop.image->data = static_cast<char*>(shmat(desktop.segment.shmid, nullptr, 0));
        desktop.segment.readOnly = False;
        if (!XShmAttach(x, &desktop.segment))
            return fail("the shared memory does not attach");
    }
    XSync(x, False);
    for (auto& desktop : desktops)
        shmctl(desktop.segment.shmid, IPC_RMID, nullptr);

    XSetWindowAttributes attributes {};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(x, screen);
    ::Window const window = XCreateWindow(x, RootWindow(x, screen), glasses.x, glasses.y, static_cast<unsigned>(glasses.width),
        static_cast<unsigned>(glasses.height), 0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(x, window);
    XSync(x, False);

    EGLDisplay const display = eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_KHR, x, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_ES_API))
        return fail("no EGL display with OpenGL ES");
    EGLint const wanted[] = { EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
        EGL_NATIVE_VISUAL_ID, static_cast<EGLint>(XVisualIDFromVisual(DefaultVisual(x, screen))), EGL_NONE };
    EGLConfig config {};
    EGLint count = 0;
    if (!eglChooseConfig(display, wanted, &config, 1, &count) || count == 0)
        return fail("no EGL configuration for OpenGL ES 3 in a window");
    EGLint const version[] = { EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE };
    EGLContext const context = eglCreateContext(display, config, EGL_NO_CONTEXT, version);
    ::Window native = window;
    EGLSurface const surface = eglCreatePlatformWindowSurfaceEXT(display, config, &native, nullptr);
    if (context == EGL_NO_CONTEXT || surface == EGL_NO_SURFACE || !eglMakeCurrent(display, surface, surface, context))
        return fail("no OpenGL ES 3 context on the window");
    eglSwapInterval(display, 1);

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
        glGenTextures(1, &desktop.texture);
        glBindTexture(GL_TEXTURE_2D, desktop.texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, desktop.rect.width, desktop.rect.height);
    }
    glViewport(0, 0, glasses.width, glasses.height);

    // The refresh is kept by the clock: the dummy driver's swaps do not wait for a vertical blank.
    timespec next {};
    clock_gettime(CLOCK_MONOTONIC, &next);
    float const share = 2.0F / static_cast<float>(desktops.size());
    for (;;) {
        glClear(GL_COLOR_BUFFER_BIT);
        for (size_t i = 0; i < desktops.size(); ++i) {
            auto& desktop = desktops[i];
            XShmGetImage(x, RootWindow(x, screen), desktop.image, desktop.rect.x, desktop.rect.y, AllPlanes);
            glBindTexture(GL_TEXTURE_2D, desktop.texture);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, desktop.rect.width, desktop.rect.height, GL_RGBA, GL_UNSIGNED_BYTE, desktop.image->data);
            glUniform4f(place, -1.0F + share * static_cast<float>(i), -1.0F, share, 2.0F);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
        eglSwapBuffers(display, surface);
        next.tv_nsec += 16'666'667;
        if (next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec -= 1'000'000'000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
}
