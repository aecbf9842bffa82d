#pragma once

// The four seams between the renderer and the system it runs on, each with one implementation per
// system, chosen once at start (systems.cpp): the window system, the capture of the desktops, the
// pointer, and the glasses' motion sensor.

#include <app/dma_buf.hpp>
#include <app/frame_exchange.hpp>
#include <scene/desktops.hpp>
#include <scene/scene.hpp>

#include <zo/result.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zo::renderer {

enum class WindowMode {
    // Covers the glasses' monitor exactly, above everything.
    Glasses,
    // An ordinary, resizable window on the chosen desktop, for use without glasses.
    Ordinary,
};

struct WindowEvent {
    // Recenter: the user asked for the wall to be centred on the view (a key while the window has
    // the focus). PointerEntered: the pointer came onto the window, where a window system that does
    // not tell the pointer's place otherwise (Wayland) sees it. Presented: a frame handed to
    // NativeWindow::sent reached the screen at the refresh `shown_at`, numbered `refresh`.
    enum class Kind { Exposed, Resized, Dragged, Recenter, Closed, PointerEntered, Presented } kind;
    Size size;
    // Of a drag, in window pixels: right and down are positive; of PointerEntered, where in the
    // window.
    double dx { 0 };
    double dy { 0 };
    // Of Presented: the frame as sent() numbered it, and the refresh as the window system timed
    // and counted it.
    uint64_t frame { 0 };
    std::chrono::steady_clock::time_point shown_at {};
    uint64_t refresh { 0 };
};

// A window the drawing thread draws into with EGL. Drawing thread only.
class NativeWindow {
public:
    virtual ~NativeWindow() = default;
    // What eglGetPlatformDisplay takes for this window, and the window for eglCreatePlatformWindowSurface.
    virtual unsigned egl_platform() const = 0;
    virtual void* egl_display() const = 0;
    virtual void* egl_window() = 0;
    // The visual the window was made with, for the EGL configuration that matches it.
    virtual int visual_id() const = 0;
    virtual Size size() const = 0;
    // What eglSwapInterval is set to.
    virtual int swap_interval() const { return 1; }
    // Readable when events wait.
    virtual int event_descriptor() const = 0;
    // Covers `monitor` again after it changed size (the glasses switched to side-by-side).
    virtual void place(Rect monitor) { (void)monitor; }
    virtual std::vector<WindowEvent> events() = 0;
    // Whether the window system tells when each frame reaches the screen: a Presented event for
    // each frame handed to sent() after its swap.
    virtual bool reports_presentation() const { return false; }
    virtual void sent(uint64_t frame) { (void)frame; }
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    // "X11 (display :0)".
    virtual std::string name() const = 0;
    // Control thread only.
    virtual zo::Result<std::vector<Monitor>> monitors() = 0;
    // The window over (or on) `monitor`; from the thread that draws into it.
    virtual zo::Result<std::unique_ptr<NativeWindow>> open(Rect monitor, WindowMode) = 0;
};

// One desktop to capture: where it is on the screen, and the size and rate its frames go out at.
struct CaptureRequest {
    uint32_t id { 0 };
    Rect rect;
    Size size;
    double fps { 60 };

    friend bool operator==(CaptureRequest const&, CaptureRequest const&) = default;
};

// Captures desktops on a thread of its own into a FrameExchange.
class CaptureSource {
public:
    virtual ~CaptureSource() = default;
    // "X11 shared memory with DAMAGE".
    virtual std::string name() const = 0;
    // Any thread: the desktops from now on. A desktop's new size or rate holds from its next frame.
    virtual void capture(std::vector<CaptureRequest>) = 0;
};

// Drawing thread only.
class PointerMover {
public:
    virtual ~PointerMover() = default;
    virtual std::string name() const = 0;
    // Puts the pointer at (x, y) of the screen.
    virtual zo::Result<void> move_to(int32_t x, int32_t y) = 0;
};

struct HeadPose {
    // From the display's frame (x right, y up, z back) to the world's, y up.
    glm::dquat orientation { 1, 0, 0, 0 };
    // While the gyro's bias is not known yet.
    bool calibrating { false };
    // When the reading it comes from was taken, on the steady clock.
    std::chrono::steady_clock::time_point taken {};
};

// The glasses' orientation, read on a thread of its own.
class MotionSensor {
public:
    virtual ~MotionSensor() = default;
    virtual std::string name() const = 0;
    // Any thread: the orientation predicted for `shown_at` from the newest reading (without a
    // time, the reading's own), or nothing when there is no reading (yet, or since the device went).
    virtual std::optional<HeadPose> pose_at(std::optional<std::chrono::steady_clock::time_point> shown_at) = 0;
    // Any thread: a descriptor (an eventfd) that turns readable when the pose may have moved
    // enough to be drawn again, appeared, went, or the button was pressed; the drawing thread
    // empties it. -1 for a sensor whose pose never changes.
    virtual int moved_descriptor() const { return -1; }
    // Any thread: how often the glasses' button asked for the wall to be centred so far.
    virtual uint64_t recenter_presses() const { return 0; }
    // Any thread: side-by-side 3D, where the sensor's glasses let their display mode be set (their
    // display controller). The mode they had is noted in a file first, so that it comes back even
    // after a kill: at restore(), or at the next start that finds the note.
    virtual void set_side_by_side(bool) { }
    // Any thread, also right before the program ends: the glasses' display mode as it was found.
    virtual void restore() { }
};

// Without a sensor the view is where the user's drags leave it.
class NoMotionSensor final : public MotionSensor {
public:
    std::string name() const override { return "none"; }
    std::optional<HeadPose> pose_at(std::optional<std::chrono::steady_clock::time_point>) override { return std::nullopt; }
};

}
