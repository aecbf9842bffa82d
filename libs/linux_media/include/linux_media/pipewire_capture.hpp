#pragma once

// A consumer of a compositor's screen-cast stream that looks at its frames: it takes any size the
// producer offers in a four-byte RGB order, at no more than a given rate, in buffers of shared
// memory (memfd or plain memory) and, when asked, as DMA-BUFs of the modifiers the caller can
// import; and it reads the cursor the producer sends as metadata beside the frames. What it reads
// goes to the caller's handlers, so that the caller copies only what it keeps.
//
// Threads: every member may be called from any thread; the stream runs on a pw_thread_loop of the
// consumer's own, on which the handlers run. Handlers must not block, and must not destroy the
// consumer.

#include <zo/result.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zo::linux_media {

// Byte order in memory.
enum class PixelOrder { Bgrx, Bgra, Rgbx, Rgba };

struct DmaBufPlane {
    int fd { -1 };
    uint32_t offset { 0 };
    uint32_t stride { 0 };
};

struct CapturedFrame {
    uint32_t width { 0 };
    uint32_t height { 0 };
    PixelOrder order { PixelOrder::Bgrx };
    // Of shared memory: the rows, `stride` bytes apart; valid during the handler only.
    uint8_t const* pixels { nullptr };
    uint32_t stride { 0 };
    // Of a DMA-BUF: its planes (owned by the stream, valid during the handler only) and its DRM
    // format and modifier.
    std::vector<DmaBufPlane> planes;
    uint32_t drm_format { 0 };
    uint64_t modifier { 0 };
    // Of a DMA-BUF: asks the producer for shared memory from now on, for a caller that could not
    // import it. Any thread, at any time, also once the capture is gone (it does nothing then);
    // DMA-BUFs that still come before the producer agrees are not handed on.
    std::function<void()> use_shared_memory;
};

struct CapturedCursor {
    // In the frame's pixels; nothing when the cursor is not over the stream's picture.
    std::optional<std::pair<int32_t, int32_t>> position;
    // A new image, when the producer sent one: premultiplied blue, green, red, alpha, rows without
    // padding.
    struct Image {
        uint32_t width { 0 };
        uint32_t height { 0 };
        int32_t hot_x { 0 };
        int32_t hot_y { 0 };
        std::vector<uint8_t> pixels;
    };
    std::optional<Image> image;
};

struct CaptureHandlers {
    std::function<void(CapturedFrame const&)> frame;
    std::function<void(CapturedCursor const&)> cursor;
    // Once, when the stream ended or failed, with why.
    std::function<void(std::string const&)> ended;
};

struct CaptureOptions {
    // Frames per second, at most.
    uint32_t max_rate { 60 };
    // A descriptor of the PipeWire daemon to use instead of this session's (xdg-desktop-portal
    // hands one out), which the consumer takes; -1 for this session's.
    int pipewire_fd { -1 };
    // The DMA-BUFs the caller imports: of DRM_FORMAT_XRGB8888 and DRM_FORMAT_ARGB8888 (other
    // formats are left out), each with the modifiers it takes; empty for shared memory only.
    struct DmaBufFormat {
        uint32_t drm_format { 0 };
        std::vector<uint64_t> modifiers;
    };
    std::vector<DmaBufFormat> dma_buf_formats;
};

class PipeWireCapture {
public:
    // Connects to `node_id` and returns at once; frames come to `handlers` once the producer has
    // agreed to a format. Fails, saying why, only when PipeWire cannot be reached or the stream
    // cannot be made; what goes wrong later goes to `ended`.
    [[nodiscard]] static zo::Result<std::unique_ptr<PipeWireCapture>> connect(uint32_t node_id, CaptureOptions, CaptureHandlers);

    // Disconnects; no handler runs once it returns.
    ~PipeWireCapture();
    PipeWireCapture(PipeWireCapture const&) = delete;
    PipeWireCapture& operator=(PipeWireCapture const&) = delete;

    struct State;

private:
    explicit PipeWireCapture(std::unique_ptr<State>);
    std::unique_ptr<State> m_state;
};

// Copies a frame of shared memory into rows of blue, green, red, padding without padding between
// rows, which is what the renderer uploads.
void copy_as_bgrx(CapturedFrame const&, std::vector<uint8_t>& out);

}
