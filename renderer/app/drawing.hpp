#pragma once

// The drawing thread: it owns the window, EGL and GLES, takes the newest frames from the capture
// threads (DMA-BUFs imported into the panels' textures where EGL can, shared memory uploaded), and draws the AR space only when something changed (a new frame, a changed panel or
// setting, a drag of the view, the pointer moving on a shown desktop). The control loop hands it
// changes with the functions below, which may be called from any thread.

#include <app/dma_buf.hpp>
#include <app/frame_exchange.hpp>
#include <app/systems.hpp>

#include <common_zox/rendering_window.hpp>

#include <zo/result.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zo::renderer {

struct PanelPlan {
    common_zox::RenderingWindow record;
    // Where its desktop is on the screen; nothing for a simulated desktop, which shows a test
    // picture instead.
    std::optional<Rect> screen;
    // The size of its frames.
    Size size;

    friend bool operator==(PanelPlan const&, PanelPlan const&) = default;
};

struct DrawingSetup {
    WindowMode mode { WindowMode::Glasses };
    // The monitor the window covers, or opens on.
    Rect monitor;
    WallSettings settings;
    std::vector<PanelPlan> panels;
    // Where to write a line for each tracked frame the window system reports shown: when it was
    // drawn, with which orientation, and when it showed; for the benchmarks. Nothing without a
    // path, or where the window system tells nothing.
    std::filesystem::path frames_file;
};

class DrawingThread {
public:
    // Opens the window and EGL on a new thread and returns once both are up. `frames_ready` is a
    // descriptor (an eventfd) that turns readable when the exchange or `dma_bufs` holds something
    // new; the drawing thread tells `dma_bufs` what it imports before this returns. `finish`
    // ends the renderer with a status and a reason (the window was closed, drawing failed); the
    // pointer mover may be null.
    static zo::Result<std::unique_ptr<DrawingThread>> start(WindowSystem&, DrawingSetup, FrameExchange&, DmaBufFrames& dma_bufs, int frames_ready, PointerMover*,
        MotionSensor&, std::function<void(int, std::string)> finish);

    ~DrawingThread();

    void set_panels(std::vector<PanelPlan>);
    void set_settings(WallSettings);
    // The monitor the window covers changed size or place.
    void set_monitor(Rect);
    // Puts the pointer at the centre of the desktop of the panel in the middle of the view.
    void move_pointer_into_view();

    // Any thread: what it did so far, for the renderer's figures (ZELO_ORBYX_RENDERER_STATS).
    struct Counts {
        uint64_t frames_drawn { 0 };
        uint64_t bytes_uploaded { 0 };
    };
    Counts counts() const;

    struct State;

private:
    explicit DrawingThread(std::unique_ptr<State>);
    std::unique_ptr<State> m_state;
};

}
