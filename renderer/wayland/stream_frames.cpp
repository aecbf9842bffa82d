#include <wayland/stream_frames.hpp>

#include <zo/log.hpp>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include <fcntl.h>

namespace zo::renderer::wayland {

namespace {

constexpr std::string_view log_target = "zo::renderer::frames";

enum class Way { None, SharedMemory, DmaBuf };

// The planes' descriptors belong to the stream and go back to the producer with the buffer once the
// handler returns; the drawing thread imports its own duplicates.
std::optional<DmaBufFrame> duplicated(zo::linux_media::CapturedFrame const& frame, uint32_t id)
{
    DmaBufFrame copy { id, { frame.width, frame.height }, frame.drm_format, frame.modifier, {}, frame.use_shared_memory };
    for (auto const& plane : frame.planes) {
        OwnedFd fd(::fcntl(plane.fd, F_DUPFD_CLOEXEC, 0));
        if (fd.get() < 0) {
            zo::log::error(log_target, "panel {}: a DMA-BUF frame's descriptor cannot be duplicated: {}", id, std::strerror(errno));
            return std::nullopt;
        }
        copy.planes.push_back({ std::move(fd), plane.offset, plane.stride });
    }
    return copy;
}

}

std::vector<zo::linux_media::CaptureOptions::DmaBufFormat> offered_dma_bufs(DmaBufFrames const& frames)
{
    std::vector<zo::linux_media::CaptureOptions::DmaBufFormat> offered;
    for (auto const& format : frames.formats())
        offered.push_back({ format.drm_format, format.modifiers });
    return offered;
}

zo::linux_media::CaptureHandlers publishing_handlers(FrameExchange& exchange_ref, DmaBufFrames& dma_bufs_ref, uint32_t id, std::shared_ptr<StreamPicture> place,
    std::function<void(std::string const&)> ended)
{
    FrameExchange* exchange = &exchange_ref;
    DmaBufFrames* dma_bufs = &dma_bufs_ref;
    auto way = std::make_shared<Way>(Way::None);
    zo::linux_media::CaptureHandlers handlers;
    handlers.frame = [exchange, dma_bufs, id, place, way](zo::linux_media::CapturedFrame const& frame) {
        if (!frame.planes.empty()) {
            if (*way != Way::DmaBuf) {
                zo::log::info(log_target, "panel {}: frames of {}x{} come as DMA-BUFs (layout 0x{:x}), imported without a copy", id, frame.width, frame.height,
                    frame.modifier);
                *way = Way::DmaBuf;
            }
            auto copy = duplicated(frame, id);
            if (!copy)
                return;
            place->width = frame.width;
            place->height = frame.height;
            dma_bufs->publish(std::move(*copy));
            return;
        }
        if (!frame.pixels)
            return;
        if (*way != Way::SharedMemory) {
            zo::log::info(log_target, "panel {}: frames of {}x{} come in shared memory, copied into the panel's texture", id, frame.width, frame.height);
            *way = Way::SharedMemory;
        }
        place->width = frame.width;
        place->height = frame.height;
        using zo::linux_media::PixelOrder;
        Region const whole { 0, 0, frame.width, frame.height };
        ByteOrder const order = frame.order == PixelOrder::Rgbx || frame.order == PixelOrder::Rgba ? ByteOrder::RedFirst : ByteOrder::BlueFirst;
        // The exchange copies from the stream's buffer itself, which is valid during this handler.
        exchange->publish(id, { frame.width, frame.height }, whole, FrameRows { frame.pixels, frame.stride, whole, order });
    };
    handlers.cursor = [exchange, place](zo::linux_media::CapturedCursor const& cursor) {
        if (cursor.image)
            exchange->publish_cursor({ cursor.image->width, cursor.image->height, cursor.image->hot_x, cursor.image->hot_y, cursor.image->pixels });
        uint32_t const width = place->width.load();
        uint32_t const height = place->height.load();
        if (cursor.position && width && height) {
            auto const [x, y] = *cursor.position;
            exchange->publish_pointer({ place->rect.x + static_cast<int32_t>(std::lround(static_cast<double>(x) * place->rect.width / width)),
                place->rect.y + static_cast<int32_t>(std::lround(static_cast<double>(y) * place->rect.height / height)) });
        }
    };
    handlers.ended = std::move(ended);
    return handlers;
}

}
