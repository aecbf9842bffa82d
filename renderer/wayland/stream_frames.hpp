#pragma once

// What a desktop's screen-cast stream hands the renderer, the same for each compositor that records
// a monitor into PipeWire: frames of shared memory go to the frame exchange as the panel's picture,
// and the cursor sent as metadata to its image and to the pointer's place on the screen.
//
// Threads: the handlers run on the stream's PipeWire thread.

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

// The handlers of the stream of panel `id`; `ended` is the stream's own.
zo::linux_media::CaptureHandlers publishing_handlers(FrameExchange&, uint32_t id, std::shared_ptr<StreamPicture>, std::function<void(std::string const&)> ended);

}
