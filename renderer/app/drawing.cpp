#include <app/drawing.hpp>
#include <app/test_picture.hpp>
#include <scene/frame_clock.hpp>
#include <sensor/orientation.hpp>

#include <zo/log.hpp>

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <fmt/format.h>

#include <glm/gtc/type_ptr.hpp>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <numbers>
#include <thread>

namespace zo::renderer {

namespace {

constexpr std::string_view log_target = "zo::renderer::drawing";
constexpr double degree = std::numbers::pi / 180;
// The glasses' vertical field of view: a 46-degree diagonal at 16:9, as 1080p glasses have. A
// window without glasses shows more of the wall, like a wider lens.
constexpr double glasses_vertical_fov = 23.5 * degree;
constexpr double window_vertical_fov = 50 * degree;
// A tracked head is drawn again once it turned more than this, half a pixel of the glasses: below
// it nothing would change, and at rest nothing is drawn. The sensor wakes the drawing thread only
// for a turn of half of it (sensor::moved_angle).
constexpr double redraw_angle = 0.01 * degree;
// How often the drawing thread looks at a still head while a following wall still turns after it:
// the sensor has nothing new to tell then, and the wall's turn takes seconds.
constexpr int following_poll_ms = 16;
constexpr double longest_follow_step = 0.1;
// How late a frame may be begun after its moment: a little of the margin its drawing is allowed.
constexpr auto latest_start = std::chrono::milliseconds(1);

char const* const vertex_shader = R"(#version 300 es
uniform mat4 u_matrix;
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec2 a_texture;
out vec2 v_texture;
void main()
{
    gl_Position = u_matrix * vec4(a_position, 1.0);
    v_texture = a_texture;
}
)";

// Frames of memory come in the X server's byte order (blue, green, red, padding), uploaded as they
// are and put right here; an imported DMA-BUF samples in the right order already. The cursor's
// fourth byte is its premultiplied alpha.
char const* const fragment_shader = R"(#version 300 es
precision mediump float;
uniform sampler2D u_picture;
uniform bool u_cursor;
uniform bool u_imported;
in vec2 v_texture;
out vec4 colour;
void main()
{
    vec4 texel = texture(u_picture, v_texture);
    colour = u_cursor ? texel.bgra : vec4(u_imported ? texel.rgb : texel.bgr, 1.0);
}
)";

std::string egl_error_text() { return fmt::format("EGL error 0x{:x}", eglGetError()); }

// When the last frame was shown, in microseconds of the monotonic clock, and the refresh's count:
// Mesa answers it on X11 from the Present extension's completion events.
using GetSyncValues = EGLBoolean (*)(EGLDisplay, EGLSurface, EGLuint64KHR* ust, EGLuint64KHR* msc, EGLuint64KHR* sbc);

zo::Result<GLuint> compile(GLenum kind, char const* source)
{
    GLuint const shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint done = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &done);
    if (!done) {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        return zo::make_error(fmt::format("gles: a shader does not compile: {}", log));
    }
    return shader;
}

// A frame on its way to the screen: when it was begun and swapped, for the frame clock, and what it
// was drawn with, for the frames file.
struct SentFrame {
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point swapped;
    std::chrono::steady_clock::time_point predicted_for;
    std::optional<HeadPose> pose;
};

// Frames whose presentation is never told (a window system that drops the odd report) are
// forgotten past this many.
constexpr std::size_t longest_wait_for_presentation = 64;

int64_t nanoseconds(std::chrono::steady_clock::time_point at) { return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count(); }

struct PanelGpu {
    PanelPlan plan;
    GLuint texture { 0 };
    Size texture_size;
    bool has_picture { false };
    // The texture holds an imported DMA-BUF, not memory of its own.
    bool imported { false };
    bool told_import_failure { false };
};

}

struct DrawingThread::State {
    std::function<void(int, std::string)> finish;
    FrameExchange* exchange { nullptr };
    DmaBufFrames* dma_bufs { nullptr };
    PointerMover* pointer_mover { nullptr };
    MotionSensor* sensor { nullptr };
    DrawingSetup setup;
    int wake_descriptor { ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) };
    int frames_descriptor { -1 };
    std::thread thread;
    std::atomic<bool> stop { false };
    std::atomic<uint64_t> frames_drawn { 0 };
    std::atomic<uint64_t> bytes_uploaded { 0 };

    // Posted by other threads.
    std::mutex mutex;
    std::optional<std::vector<PanelPlan>> posted_panels;
    std::optional<WallSettings> posted_settings;
    std::optional<Rect> posted_monitor;
    bool posted_pointer_move { false };

    // The drawing thread's own.
    std::unique_ptr<NativeWindow> window;
    EGLDisplay display { EGL_NO_DISPLAY };
    EGLContext context { EGL_NO_CONTEXT };
    EGLSurface surface { EGL_NO_SURFACE };
    GLuint program { 0 };
    GLint matrix_uniform { -1 };
    GLint cursor_uniform { -1 };
    GLint imported_uniform { -1 };
    ImportAbility import_ability;
    GLuint buffer { 0 };
    GLuint vertex_array { 0 };
    GLint max_texture { 0 };
    std::map<uint32_t, PanelGpu> panels;
    std::vector<uint32_t> order;
    Wall wall;
    View view;
    std::optional<Pointer> pointer;
    CursorImage cursor;
    GLuint cursor_texture { 0 };
    bool dirty { true };

    // The tracked head, relative to the wall; nothing without a reading.
    WallAnchor anchor;
    bool anchored { false };
    uint64_t seen_presses { 0 };
    std::optional<glm::dquat> head;
    // The pose `head` was taken from, as the sensor gave it, and the moment it was predicted for.
    HeadPose head_pose;
    std::chrono::steady_clock::time_point head_predicted_for {};
    std::chrono::steady_clock::time_point last_tracked {};
    // When the pose of the frame to draw was taken, and the refresh it is to reach.
    std::chrono::steady_clock::time_point frame_started {};
    std::chrono::steady_clock::time_point frame_shown_at {};
    std::optional<std::chrono::steady_clock::time_point> frame_earliest_swap;
    // While the head turns, its frame waits for the moment that makes its refresh most surely, and
    // then takes the newest pose; one frame a refresh.
    std::optional<FrameClock::Schedule> due;
    bool head_turned { false };
    std::chrono::steady_clock::time_point last_shown_at {};
    std::chrono::steady_clock::time_point last_swapped {};
    bool following { false };
    bool calibrating { false };
    GLuint label_texture { 0 };
    Size label_size { 640, 64 };
    bool label_failed { false };
    FrameClock frame_clock;
    GetSyncValues sync_values { nullptr };
    std::ofstream frames_file;
    std::map<uint64_t, SentFrame> sent_frames;

    ~State()
    {
        if (wake_descriptor >= 0)
            ::close(wake_descriptor);
    }

    void signal()
    {
        uint64_t one = 1;
        [[maybe_unused]] auto _ = ::write(wake_descriptor, &one, sizeof one);
    }

    zo::Result<void> open(WindowSystem& system)
    {
        auto opened = system.open(setup.monitor, setup.mode);
        if (!opened)
            return opened.error();
        window = std::move(*opened);
        // The platform is named through the client extension, which EGL 1.4 libraries offer too.
        bool const platforms = epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base");
        display = platforms ? eglGetPlatformDisplayEXT(window->egl_platform(), window->egl_display(), nullptr)
                            : eglGetDisplay(static_cast<EGLNativeDisplayType>(window->egl_display()));
        EGLint major = 0;
        EGLint minor = 0;
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor))
            return zo::make_error(fmt::format("egl: no EGL display on the window system ({})", egl_error_text()));
        if (!eglBindAPI(EGL_OPENGL_ES_API))
            return zo::make_error("egl: OpenGL ES is not offered");
        EGLint const wanted[] = { EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
            EGL_BLUE_SIZE, 8, EGL_NONE };
        EGLConfig configs[64];
        EGLint count = 0;
        if (!eglChooseConfig(display, wanted, configs, 64, &count) || count == 0)
            return zo::make_error("egl: no configuration draws OpenGL ES 3 into a window");
        EGLConfig config = configs[0];
        for (EGLint i = 0; i < count; ++i) {
            EGLint visual = 0;
            eglGetConfigAttrib(display, configs[i], EGL_NATIVE_VISUAL_ID, &visual);
            if (visual == window->visual_id()) {
                config = configs[i];
                break;
            }
        }
        EGLint const context_attributes[] = { EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE };
        context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
        if (context == EGL_NO_CONTEXT)
            return zo::make_error(fmt::format("egl: no OpenGL ES 3 context ({})", egl_error_text()));
        surface = platforms ? eglCreatePlatformWindowSurfaceEXT(display, config, window->egl_window(), nullptr)
                            : eglCreateWindowSurface(display, config, *static_cast<EGLNativeWindowType*>(window->egl_window()), nullptr);
        if (surface == EGL_NO_SURFACE)
            return zo::make_error(fmt::format("egl: no surface on the window ({})", egl_error_text()));
        if (!eglMakeCurrent(display, surface, surface, context))
            return zo::make_error(fmt::format("egl: the context does not go current ({})", egl_error_text()));
        eglSwapInterval(display, window->swap_interval());

        auto vertex = compile(GL_VERTEX_SHADER, vertex_shader);
        if (!vertex)
            return vertex.error();
        auto fragment = compile(GL_FRAGMENT_SHADER, fragment_shader);
        if (!fragment)
            return fragment.error();
        program = glCreateProgram();
        glAttachShader(program, *vertex);
        glAttachShader(program, *fragment);
        glLinkProgram(program);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (!linked)
            return zo::make_error("gles: the shaders do not link");
        matrix_uniform = glGetUniformLocation(program, "u_matrix");
        cursor_uniform = glGetUniformLocation(program, "u_cursor");
        imported_uniform = glGetUniformLocation(program, "u_imported");
        glUseProgram(program);
        glUniform1i(glGetUniformLocation(program, "u_picture"), 0);
        glGenVertexArrays(1, &vertex_array);
        glBindVertexArray(vertex_array);
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, x)));
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, s)));
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture);
        glGenTextures(1, &cursor_texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        char const* extensions = eglQueryString(display, EGL_EXTENSIONS);
        if (extensions && std::string_view(extensions).find("EGL_CHROMIUM_sync_control") != std::string_view::npos)
            sync_values = reinterpret_cast<GetSyncValues>(eglGetProcAddress("eglGetSyncValuesCHROMIUM"));
        if (window->reports_presentation())
            sync_values = nullptr;
        zo::log::info(log_target, "drawing with {} through EGL {}.{}; frames are predicted for {}", reinterpret_cast<char const*>(glGetString(GL_RENDERER)),
            major, minor,
            window->reports_presentation() ? "the refresh the window system reports them shown at"
                : sync_values                  ? "the refresh EGL reports them shown at"
                                               : "the next refresh at 60 Hz");
        if (!setup.frames_file.empty()) {
            frames_file.open(setup.frames_file);
            if (!frames_file)
                zo::log::error(log_target, "the frames file {} cannot be written", setup.frames_file.string());
        }
        choose_frames_path();
        apply_panels(setup.panels);
        wall = lay_out(records(), setup.settings);
        return {};
    }

    // Before any stream is made, so that each offers its producer what can be imported here.
    void choose_frames_path()
    {
        char const* egl_extensions = eglQueryString(display, EGL_EXTENSIONS);
        auto const* gl_extensions = reinterpret_cast<char const*>(glGetString(GL_EXTENSIONS));
        import_ability = choose_import(egl_extensions ? egl_extensions : "", gl_extensions ? gl_extensions : "",
            [&](uint32_t drm_format) -> std::optional<std::vector<QueriedModifier>> {
                auto const format = static_cast<EGLint>(drm_format);
                EGLint count = 0;
                if (!eglQueryDmaBufModifiersEXT(display, format, 0, nullptr, nullptr, &count) || count < 0)
                    return std::nullopt;
                std::vector<EGLuint64KHR> modifiers(static_cast<std::size_t>(count));
                std::vector<EGLBoolean> external(static_cast<std::size_t>(count));
                if (count > 0 && !eglQueryDmaBufModifiersEXT(display, format, count, modifiers.data(), external.data(), &count))
                    return std::nullopt;
                std::vector<QueriedModifier> answers;
                for (EGLint i = 0; i < count; ++i)
                    answers.push_back({ modifiers[static_cast<std::size_t>(i)], external[static_cast<std::size_t>(i)] == EGL_TRUE });
                return answers;
            });
        if (import_ability.formats.empty())
            zo::log::info(log_target, "frames: in shared memory, copied into the panels' textures ({})", import_ability.reason);
        else
            zo::log::info(log_target, "frames: DMA-BUFs imported into the panels' textures without a copy where a stream gives them, shared memory otherwise ({})",
                import_ability.reason);
        dma_bufs->set_ability(import_ability);
    }

    std::vector<common_zox::RenderingWindow> records() const
    {
        std::vector<common_zox::RenderingWindow> list;
        for (uint32_t id : order)
            list.push_back(panels.at(id).plan.record);
        return list;
    }

    static GLuint new_texture()
    {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        return texture;
    }

    void apply_panels(std::vector<PanelPlan> const& plans)
    {
        std::map<uint32_t, PanelGpu> kept;
        order.clear();
        for (auto const& plan : plans) {
            PanelGpu gpu;
            if (auto known = panels.find(plan.record.id); known != panels.end()) {
                gpu = std::move(known->second);
                panels.erase(known);
            }
            bool const picture_changed = gpu.plan.record.friendly_name != plan.record.friendly_name || gpu.plan.size != plan.size;
            gpu.plan = plan;
            if (!gpu.texture)
                gpu.texture = new_texture();
            if (!plan.screen && (picture_changed || !gpu.has_picture)) {
                Size const size { std::min<uint32_t>(plan.size.width, 1920), std::min<uint32_t>(plan.size.height, 1080) };
                auto const picture = test_picture(size, plan.record.friendly_name.empty() ? plan.record.name : plan.record.friendly_name);
                if (picture)
                    upload({ plan.record.id, size, { 0, 0, size.width, size.height }, *picture }, gpu);
                else
                    zo::log::error(log_target, "{}; the panel {} shows nothing", picture.error().message, describe(plan.record));
            }
            order.push_back(plan.record.id);
            kept.emplace(plan.record.id, std::move(gpu));
        }
        for (auto& [id, gone] : panels)
            glDeleteTextures(1, &gone.texture);
        panels = std::move(kept);
    }

    // Drawn the first time it shows, so that a start whose head tracking is calibrated already
    // never sets up fonts; without the text libraries there is no line, and the wall shows as ever.
    bool make_label()
    {
        if (label_texture)
            return true;
        if (label_failed)
            return false;
        auto const label = label_picture(label_size, "calibrating: keep the glasses still for a moment");
        if (!label) {
            zo::log::error(log_target, "{}; the calibration is not shown", label.error().message);
            label_failed = true;
            return false;
        }
        label_texture = new_texture();
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(label_size.width), static_cast<GLsizei>(label_size.height), 0, GL_RGBA,
            GL_UNSIGNED_BYTE, label->data());
        return true;
    }

    void upload(Upload const& frame, PanelGpu& gpu)
    {
        // An empty frame: the desktop's capture ended, and the panel shows nothing until it is back.
        if (frame.size.width == 0 || frame.size.height == 0) {
            dirty = dirty || gpu.has_picture;
            gpu.has_picture = false;
            return;
        }
        if (frame.size.width > static_cast<uint32_t>(max_texture) || frame.size.height > static_cast<uint32_t>(max_texture)) {
            zo::log::error(log_target, "panel {}: frames of {}x{} exceed the GPU's textures of at most {}", frame.id, frame.size.width, frame.size.height, max_texture);
            return;
        }
        gpu.told_import_failure = false;
        gpu.imported = false;
        glBindTexture(GL_TEXTURE_2D, gpu.texture);
        if (gpu.texture_size != frame.size) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(frame.size.width), static_cast<GLsizei>(frame.size.height), 0, GL_RGBA,
                GL_UNSIGNED_BYTE, nullptr);
            gpu.texture_size = frame.size;
        }
        glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(frame.region.x), static_cast<GLint>(frame.region.y), static_cast<GLsizei>(frame.region.width),
            static_cast<GLsizei>(frame.region.height), GL_RGBA, GL_UNSIGNED_BYTE, frame.pixels.data());
        bytes_uploaded.fetch_add(std::size_t { frame.region.width } * frame.region.height * 4, std::memory_order_relaxed);
        gpu.has_picture = true;
        dirty = true;
    }

    // The frame's buffer becomes the panel's texture; EGL keeps the buffer while the texture uses it.
    // A frame that cannot be imported leaves the panel as it was and sends its stream back to shared
    // memory, said once.
    void import(DmaBufFrame& frame, PanelGpu& gpu)
    {
        auto const refuse = [&](std::string const& why) {
            if (!gpu.told_import_failure)
                zo::log::error(log_target, "panel {}: a DMA-BUF frame of {}x{} (layout 0x{:x}) cannot be imported: {}; its stream goes back to shared memory", frame.id,
                    frame.size.width, frame.size.height, frame.modifier, why);
            gpu.told_import_failure = true;
            if (frame.use_shared_memory)
                frame.use_shared_memory();
        };
        if (import_ability.formats.empty())
            return refuse(import_ability.reason);
        if (frame.size.width > static_cast<uint32_t>(max_texture) || frame.size.height > static_cast<uint32_t>(max_texture))
            return refuse(fmt::format("the GPU's textures are at most {} wide", max_texture));
        auto const attributes = image_attributes(frame, import_ability.explicit_modifiers);
        if (!attributes)
            return refuse(attributes.error().message);
        EGLImageKHR const image = eglCreateImageKHR(display, EGL_NO_CONTEXT, EGL_LINUX_DMA_BUF_EXT, nullptr, attributes->data());
        if (image == EGL_NO_IMAGE_KHR)
            return refuse(egl_error_text());
        while (glGetError() != GL_NO_ERROR) {
        }
        glBindTexture(GL_TEXTURE_2D, gpu.texture);
        glEGLImageTargetTexture2DOES(GL_TEXTURE_2D, image);
        GLenum const bound = glGetError();
        eglDestroyImageKHR(display, image);
        if (bound != GL_NO_ERROR)
            return refuse(fmt::format("GLES error 0x{:x} binding it to the panel's texture", bound));
        gpu.imported = true;
        // A later frame of memory gets storage of its own instead of writing into the producer's buffer.
        gpu.texture_size = {};
        gpu.has_picture = true;
        gpu.told_import_failure = false;
        dirty = true;
    }

    // The desktop of the panel in the middle of the view, when it is one on the screen.
    std::optional<Rect> desktop_in_view() const
    {
        auto const index = panel_in_view(wall, view);
        if (!index)
            return std::nullopt;
        return panels.at(wall.panels[*index].id).plan.screen;
    }

    void move_pointer(Pointer to)
    {
        if (!pointer_mover)
            return;
        if (auto moved = pointer_mover->move_to(to.x, to.y); !moved)
            zo::log::error(log_target, "{}", moved.error().message);
    }

    void move_pointer_into_view()
    {
        auto const desktop = desktop_in_view();
        if (!desktop) {
            zo::log::warn(log_target, "the pointer stays: no desktop on the screen is in view");
            return;
        }
        move_pointer({ desktop->x + static_cast<int32_t>(desktop->width / 2), desktop->y + static_cast<int32_t>(desktop->height / 2) });
    }

    // A pointer on the monitor the AR space covers would be lost behind it; it goes to the nearest
    // point of the desktop in view.
    void keep_pointer_in_sight(Pointer at)
    {
        if (setup.mode != WindowMode::Glasses || !setup.monitor.contains(at.x, at.y))
            return;
        auto const desktop = desktop_in_view();
        if (!desktop || desktop->width == 0 || desktop->height == 0)
            return;
        move_pointer({ std::clamp(at.x, desktop->x, desktop->x + static_cast<int32_t>(desktop->width) - 1),
            std::clamp(at.y, desktop->y, desktop->y + static_cast<int32_t>(desktop->height) - 1) });
    }

    // Whether the pointer is drawn on a panel, so that its moving there needs a new picture.
    bool pointer_shown(std::optional<Pointer> const& at) const
    {
        if (!at)
            return false;
        return std::any_of(panels.begin(), panels.end(), [&](auto const& entry) { return entry.second.plan.screen && entry.second.plan.screen->contains(at->x, at->y); });
    }

    void take_posted()
    {
        std::optional<std::vector<PanelPlan>> plans;
        std::optional<WallSettings> settings;
        std::optional<Rect> monitor;
        bool move = false;
        {
            std::lock_guard lock(mutex);
            monitor = std::exchange(posted_monitor, std::nullopt);
            plans = std::exchange(posted_panels, std::nullopt);
            settings = std::exchange(posted_settings, std::nullopt);
            move = std::exchange(posted_pointer_move, false);
        }
        if (monitor && setup.mode == WindowMode::Glasses) {
            setup.monitor = *monitor;
            window->place(*monitor);
            dirty = true;
        }
        if (plans)
            apply_panels(*plans);
        if (settings)
            setup.settings = *settings;
        if (plans || settings) {
            wall = lay_out(records(), setup.settings);
            dirty = true;
        }
        if (move)
            move_pointer_into_view();
    }

    void take_frames()
    {
        // Before the frames of memory: a stream that went back to shared memory sends those last.
        for (auto& frame : dma_bufs->take()) {
            auto const panel = panels.find(frame.id);
            if (panel != panels.end() && panel->second.plan.screen)
                import(frame, panel->second);
        }
        auto changes = exchange->take();
        for (auto const& frame : changes.uploads) {
            auto const panel = panels.find(frame.id);
            if (panel != panels.end() && panel->second.plan.screen)
                upload(frame, panel->second);
        }
        if (changes.cursor) {
            cursor = std::move(*changes.cursor);
            glBindTexture(GL_TEXTURE_2D, cursor_texture);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(cursor.width), static_cast<GLsizei>(cursor.height), 0, GL_RGBA,
                GL_UNSIGNED_BYTE, cursor.pixels.data());
            bytes_uploaded.fetch_add(cursor.pixels.size(), std::memory_order_relaxed);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            dirty = dirty || pointer_shown(pointer);
        }
        if (changes.pointer) {
            dirty = dirty || pointer_shown(pointer) || pointer_shown(changes.pointer);
            pointer = changes.pointer;
            keep_pointer_in_sight(*pointer);
        }
    }

    void handle_window()
    {
        for (auto const& event : window->events()) {
            switch (event.kind) {
            case WindowEvent::Kind::Exposed:
            case WindowEvent::Kind::Resized:
                dirty = true;
                break;
            case WindowEvent::Kind::Dragged: {
                // The wall follows the hand: a drag to the right turns the view to the left.
                double const per_pixel = window_vertical_fov / std::max<uint32_t>(event.size.height, 1);
                view = turned(view, -event.dx * per_pixel, event.dy * per_pixel);
                dirty = true;
                break;
            }
            case WindowEvent::Kind::Recenter:
                anchored = false;
                zo::log::info(log_target, "the wall is centred on the view");
                break;
            case WindowEvent::Kind::PointerEntered:
                keep_pointer_in_sight({ setup.monitor.x + static_cast<int32_t>(event.dx), setup.monitor.y + static_cast<int32_t>(event.dy) });
                break;
            case WindowEvent::Kind::Presented:
                note_presented(event);
                break;
            case WindowEvent::Kind::Closed:
                finish(0, "the window was closed");
                return;
            }
        }
    }

    void note_presented(WindowEvent const& event)
    {
        auto const sent = sent_frames.find(event.frame);
        if (sent == sent_frames.end()) {
            frame_clock.shown(event.shown_at, event.refresh);
            return;
        }
        auto const& frame = sent->second;
        frame_clock.presented(frame.started, frame.swapped, event.shown_at, event.refresh);
        if (frames_file.is_open() && frame.pose) {
            auto const& q = frame.pose->orientation;
            frames_file << fmt::format("frame {} drawn {} predicted_for {} reading {} orientation {:.9f} {:.9f} {:.9f} {:.9f} shown {} refresh {}\n",
                event.frame, nanoseconds(frame.swapped), nanoseconds(frame.predicted_for), nanoseconds(frame.pose->taken), q.w, q.x, q.y, q.z,
                nanoseconds(event.shown_at), event.refresh);
            // Flushed line by line: a benchmark ends the renderer with a kill.
            frames_file.flush();
        }
        sent_frames.erase(sent_frames.begin(), std::next(sent));
    }

    void draw_strip(std::vector<Vertex> const& strip)
    {
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(strip.size() * sizeof(Vertex)), strip.data(), GL_STREAM_DRAW);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, static_cast<GLsizei>(strip.size()));
    }

    // The newest pose of the head, predicted for `shown_at`, when the next frame shows; a frame is
    // due when it turned far enough. Without a reading the view stays where it is.
    void track(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point shown_at)
    {
        frame_started = now;
        frame_shown_at = shown_at;
        head_turned = false;
        auto const pose = sensor->pose_at(setup.settings.prediction ? std::optional(shown_at) : std::nullopt);
        following = false;
        if (!pose)
            return;
        uint64_t const presses = sensor->recenter_presses();
        bool const recentered = !anchored || presses != seen_presses;
        if (recentered) {
            anchor.recenter(pose->orientation);
            anchored = true;
            seen_presses = presses;
        } else if (setup.settings.wall == WallMode::Follow) {
            // A wake after a long sleep counts as one look: the wall had caught up with a still
            // head, and the turn that woke the thread is just beginning.
            double const since = std::chrono::duration<double>(now - last_tracked).count();
            anchor.follow(pose->orientation, std::min(since, longest_follow_step));
            following = anchor.lag(pose->orientation) > redraw_angle;
        }
        last_tracked = now;
        glm::dquat const relative = anchor.relative(pose->orientation);
        // The reading a frame was drawn from, only predicted further, is drawn again only for a
        // wall that moved: a wake for another reason (the window system telling that a frame
        // showed) would otherwise draw a second frame a refresh for nothing the sensor said.
        bool const news = !head || pose->taken != head_pose.taken || recentered || following;
        if (news && (!head || sensor::angle_between(*head, relative) > redraw_angle)) {
            head = relative;
            head_pose = *pose;
            head_predicted_for = shown_at;
            view = view_of(relative);
            dirty = true;
            head_turned = true;
        }
        if (pose->calibrating != calibrating) {
            calibrating = pose->calibrating;
            dirty = true;
        }
    }

    void draw()
    {
        Size const size = window->size();
        glViewport(0, 0, static_cast<GLsizei>(size.width), static_cast<GLsizei>(size.height));
        glClearColor(0.02f, 0.02f, 0.03f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // Side by side, the glasses show the left half to the left eye; the window is that wide only
        // once they switched to it.
        bool const pair = setup.settings.side_by_side && size.width >= 3 * size.height;
        uint32_t const eye_width = pair ? size.width / 2 : size.width;
        for (int eye = 0; eye < (pair ? 2 : 1); ++eye) {
            glViewport(static_cast<GLint>(eye * eye_width), 0, static_cast<GLsizei>(eye_width), static_cast<GLsizei>(size.height));
            double const offset = pair ? (eye == 0 ? -0.5 : 0.5) * setup.settings.eye_distance : 0;
            draw_eye(static_cast<double>(eye_width) / std::max<uint32_t>(size.height, 1), offset);
        }
        // A frame drawn faster than it was allowed would reach the refresh before the one its pose
        // is for: it is drawn now and swapped once that refresh is out of reach.
        if (frame_earliest_swap && std::chrono::steady_clock::now() < *frame_earliest_swap) {
            glFinish();
            auto const held = *frame_earliest_swap - std::chrono::steady_clock::now();
            std::this_thread::sleep_until(*frame_earliest_swap);
            // The wait is no part of the drawing time the schedule allows for.
            frame_started += std::max(held, std::chrono::steady_clock::duration::zero());
        }
        if (!eglSwapBuffers(display, surface))
            finish(71, fmt::format("egl: the frame was not shown ({})", egl_error_text()));
        last_swapped = std::chrono::steady_clock::now();
        uint64_t const frame = frames_drawn.fetch_add(1, std::memory_order_relaxed) + 1;
        if (window->reports_presentation()) {
            window->sent(frame);
            sent_frames[frame] = { frame_started, last_swapped, head_predicted_for, head ? std::optional(head_pose) : std::nullopt };
            if (sent_frames.size() > longest_wait_for_presentation)
                sent_frames.erase(sent_frames.begin());
            return;
        }
        EGLuint64KHR ust = 0;
        EGLuint64KHR msc = 0;
        EGLuint64KHR sbc = 0;
        if (sync_values && sync_values(display, surface, &ust, &msc, &sbc) && ust > 0)
            frame_clock.shown(FrameClock::Clock::time_point(std::chrono::microseconds(ust)), msc);
    }

    void draw_eye(double aspect, double eye_offset)
    {
        double const fov = setup.mode == WindowMode::Glasses ? glasses_vertical_fov : window_vertical_fov;
        auto const matrix = view_projection(head.value_or(orientation_of(view)), fov, aspect, eye_offset);
        glUniformMatrix4fv(matrix_uniform, 1, GL_FALSE, glm::value_ptr(matrix));
        glUniform1i(cursor_uniform, 0);
        glActiveTexture(GL_TEXTURE0);
        for (auto const& place : wall.panels) {
            auto const& gpu = panels.at(place.id);
            if (!gpu.has_picture)
                continue;
            glUniform1i(imported_uniform, gpu.imported ? 1 : 0);
            glBindTexture(GL_TEXTURE_2D, gpu.texture);
            draw_strip(panel_strip(wall.settings, place));
        }
        glUniform1i(imported_uniform, 0);
        if (pointer && cursor.width > 0) {
            for (auto const& place : wall.panels) {
                auto const& screen = panels.at(place.id).plan.screen;
                if (!screen || !screen->contains(pointer->x, pointer->y))
                    continue;
                double const x0 = static_cast<double>(pointer->x - cursor.hot_x - screen->x) / screen->width;
                double const y0 = static_cast<double>(pointer->y - cursor.hot_y - screen->y) / screen->height;
                glEnable(GL_BLEND);
                glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
                glUniform1i(cursor_uniform, 1);
                glBindTexture(GL_TEXTURE_2D, cursor_texture);
                draw_strip(panel_strip(wall.settings, place, x0, y0, x0 + static_cast<double>(cursor.width) / screen->width,
                    y0 + static_cast<double>(cursor.height) / screen->height));
                glUniform1i(cursor_uniform, 0);
                glDisable(GL_BLEND);
                break;
            }
        }
        if (calibrating && make_label()) {
            // Fixed at the top of the view, whatever the head does.
            glm::mat4 const fixed(1);
            glUniformMatrix4fv(matrix_uniform, 1, GL_FALSE, glm::value_ptr(fixed));
            float const half_width = 0.5f;
            float const half_height = half_width * static_cast<float>(aspect) * label_size.height / label_size.width;
            float const top = 0.9f;
            std::vector<Vertex> const strip = { { -half_width, top, 0, 0, 0 }, { -half_width, top - 2 * half_height, 0, 0, 1 },
                { half_width, top, 0, 1, 0 }, { half_width, top - 2 * half_height, 0, 1, 1 } };
            glBindTexture(GL_TEXTURE_2D, label_texture);
            draw_strip(strip);
        }
    }

    // A frame for a head that turns is given its moment: on a reading that moved it, and for as
    // long as the frames drawn find it turned, so that the next is planned as soon as one is drawn.
    void plan(std::chrono::steady_clock::time_point now, bool turned)
    {
        if (due || !setup.settings.prediction || !(turned || following || head_turned))
            return;
        due = frame_clock.schedule(now, last_shown_at);
        if (due && due->start > now)
            sensor->pose_wanted_at(due->start);
    }

    void run()
    {
        pollfd watches[4] = { { window->event_descriptor(), POLLIN, 0 }, { wake_descriptor, POLLIN, 0 }, { frames_descriptor, POLLIN, 0 },
            { sensor->moved_descriptor(), POLLIN, 0 } };
        bool turned = false;
        while (!stop) {
            handle_window();
            take_posted();
            take_frames();
            auto const now = std::chrono::steady_clock::now();
            // A frame begun late for its moment may miss its refresh: it waits for the next one's.
            if (due && now > due->start + latest_start)
                due.reset();
            // Drawn at once, the newest reading is the freshest without prediction.
            plan(now, turned);
            turned = false;
            if (!due || now >= due->start) {
                track(now, due ? due->refresh : frame_clock.next(now));
                // A swap begun while the window system still takes in the one before waits for it
                // inside the swap, where the wait would count as drawing time and have the next
                // frames begun earlier still. That intake is part of the latch; half of it keeps
                // the swaps apart and still leaves a swap most of a refresh.
                frame_earliest_swap = due ? std::optional(std::max(due->earliest_swap, last_swapped + frame_clock.latch() / 2)) : std::nullopt;
                due.reset();
                if (dirty) {
                    dirty = false;
                    last_shown_at = frame_shown_at;
                    draw();
                }
            }
            handle_window();
            if (dirty && !due)
                continue;
            plan(std::chrono::steady_clock::now(), false);
            std::optional<timespec> timeout;
            if (due) {
                auto const wait = std::max(due->start - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
                auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
                timeout = timespec { static_cast<time_t>(seconds.count()), static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(wait - seconds).count()) };
            } else if (following) {
                timeout = timespec { 0, following_poll_ms * 1'000'000L };
            }
            ::ppoll(watches, 4, timeout ? &*timeout : nullptr, nullptr);
            turned = watches[3].revents & POLLIN;
            for (int i : { 1, 2, 3 }) {
                if (watches[i].revents & POLLIN) {
                    uint64_t count = 0;
                    [[maybe_unused]] auto _ = ::read(watches[i].fd, &count, sizeof count);
                }
            }
        }
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroySurface(display, surface);
        eglDestroyContext(display, context);
        eglTerminate(display);
        window.reset();
    }
};

zo::Result<std::unique_ptr<DrawingThread>> DrawingThread::start(WindowSystem& system, DrawingSetup setup, FrameExchange& exchange, DmaBufFrames& dma_bufs,
    int frames_ready, PointerMover* pointer_mover, MotionSensor& sensor, std::function<void(int, std::string)> finish)
{
    auto state = std::make_unique<State>();
    state->frames_descriptor = frames_ready;
    state->finish = std::move(finish);
    state->exchange = &exchange;
    state->dma_bufs = &dma_bufs;
    state->pointer_mover = pointer_mover;
    state->sensor = &sensor;
    state->setup = std::move(setup);
    std::promise<zo::Result<void>> opened;
    auto ready = opened.get_future();
    State* raw = state.get();
    state->thread = std::thread([raw, &system, opened = std::move(opened)]() mutable {
        auto result = raw->open(system);
        bool const ok = result.ok();
        opened.set_value(std::move(result));
        if (ok)
            raw->run();
    });
    auto result = ready.get();
    if (!result) {
        state->thread.join();
        return result.error();
    }
    return std::unique_ptr<DrawingThread>(new DrawingThread(std::move(state)));
}

DrawingThread::DrawingThread(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

DrawingThread::~DrawingThread()
{
    m_state->stop = true;
    m_state->signal();
    m_state->thread.join();
}

void DrawingThread::set_panels(std::vector<PanelPlan> panels)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->posted_panels = std::move(panels);
    }
    m_state->signal();
}

void DrawingThread::set_settings(WallSettings settings)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->posted_settings = settings;
    }
    m_state->signal();
}

void DrawingThread::set_monitor(Rect monitor)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->posted_monitor = monitor;
    }
    m_state->signal();
}

DrawingThread::Counts DrawingThread::counts() const
{
    return { m_state->frames_drawn.load(std::memory_order_relaxed), m_state->bytes_uploaded.load(std::memory_order_relaxed) };
}

void DrawingThread::move_pointer_into_view()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->posted_pointer_move = true;
    }
    m_state->signal();
}

}
