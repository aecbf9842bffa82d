#include <wayland/stream_frames.hpp>

#include <cmath>

namespace zo::renderer::wayland {

zo::linux_media::CaptureHandlers publishing_handlers(FrameExchange& exchange_ref, uint32_t id, std::shared_ptr<StreamPicture> place, std::function<void(std::string const&)> ended)
{
    FrameExchange* exchange = &exchange_ref;
    zo::linux_media::CaptureHandlers handlers;
    handlers.frame = [exchange, id, place](zo::linux_media::CapturedFrame const& frame) {
        if (!frame.pixels)
            return;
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
