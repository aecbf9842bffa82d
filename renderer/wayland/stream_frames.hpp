#pragma once

// What a desktop's screen-cast stream hands the renderer, the same for each compositor that records
// a monitor into PipeWire: frames of shared memory go to the frame exchange as the panel's picture,
// DMA-BUFs (their descriptors duplicated, no pixel copied) to the drawing thread's import, and the
// cursor sent as metadata to its image and to the pointer's place on the screen.
//
// Threads: the handlers run on the stream's PipeWire thread.

#include <app/dma_buf.hpp>
#include <app/frame_exchange.hpp>
#include <scene/desktops.hpp>

#include <linux_media/pipewire_capture.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace zo::renderer::wayland {

// Where the recorded monitor is on the screen, and the size its stream's frames have: the
// monitor's pixels and logical points differ under a scale.
struct StreamPicture {
    Rect rect;
    std::atomic<uint32_t> width { 0 };
    std::atomic<uint32_t> height { 0 };
};

// The handlers of the stream of panel `id`; `ended` is the stream's own. The first frame, and each
// that comes another way than the one before, says in a line which way the panel's frames come.
zo::linux_media::CaptureHandlers publishing_handlers(FrameExchange&, DmaBufFrames&, uint32_t id, std::shared_ptr<StreamPicture>,
    std::function<void(std::string const&)> ended);

// What the streams offer their producers, from what the drawing thread imports.
std::vector<zo::linux_media::CaptureOptions::DmaBufFormat> offered_dma_bufs(DmaBufFrames const&);

}
