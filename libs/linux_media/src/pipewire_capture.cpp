#include <linux_media/pipewire_capture.hpp>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include <unistd.h>

namespace zo::linux_media {

namespace {

// The largest cursor image the consumer makes room for in each buffer's metadata. Producers ask
// for a fixed room of their own (Mutter's is for 384 x 384), which must be within the range offered.
constexpr uint32_t cursor_side = 1024;
// DRM_FORMAT_XRGB8888, fourcc "XR24": blue, green, red, padding in memory; "AR24" with alpha.
constexpr uint32_t drm_xrgb8888 = 0x34325258;
constexpr uint32_t drm_argb8888 = 0x34325241;

std::optional<uint32_t> video_format_of(uint32_t drm_format)
{
    switch (drm_format) {
    case drm_xrgb8888:
        return SPA_VIDEO_FORMAT_BGRx;
    case drm_argb8888:
        return SPA_VIDEO_FORMAT_BGRA;
    default:
        return std::nullopt;
    }
}

std::optional<PixelOrder> order_of(uint32_t format)
{
    switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
        return PixelOrder::Bgrx;
    case SPA_VIDEO_FORMAT_BGRA:
        return PixelOrder::Bgra;
    case SPA_VIDEO_FORMAT_RGBx:
        return PixelOrder::Rgbx;
    case SPA_VIDEO_FORMAT_RGBA:
        return PixelOrder::Rgba;
    default:
        return std::nullopt;
    }
}

void initialise_pipewire()
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
}

// How a caller on another thread asks the stream for shared memory: an event of the loop, which a
// write to an eventfd signals without the loop's lock. The capture's end clears it first.
struct SharedMemorySwitch {
    std::mutex mutex;
    pw_loop* loop { nullptr };
    spa_source* event { nullptr };
    bool asked { false };

    void ask()
    {
        std::lock_guard lock(mutex);
        if (event && !std::exchange(asked, true))
            pw_loop_signal_event(loop, event);
    }
};

}

struct PipeWireCapture::State {
    pw_thread_loop* loop { nullptr };
    pw_context* context { nullptr };
    pw_core* core { nullptr };
    pw_stream* stream { nullptr };
    spa_hook core_listener {};
    spa_hook stream_listener {};
    CaptureOptions options;
    CaptureHandlers handlers;

    // The loop's thread's own.
    spa_video_info_raw format {};
    bool agreed { false };
    bool dma_buf { false };
    bool ended { false };
    uint32_t cursor_id { 0 };
    std::shared_ptr<SharedMemorySwitch> to_shared_memory { std::make_shared<SharedMemorySwitch>() };

    ~State()
    {
        spa_source* event = nullptr;
        {
            std::lock_guard lock(to_shared_memory->mutex);
            event = std::exchange(to_shared_memory->event, nullptr);
        }
        if (loop)
            pw_thread_loop_lock(loop);
        if (event)
            pw_loop_destroy_source(pw_thread_loop_get_loop(loop), event);
        if (stream)
            pw_stream_destroy(stream);
        if (core)
            pw_core_disconnect(core);
        if (loop) {
            pw_thread_loop_unlock(loop);
            pw_thread_loop_stop(loop);
        }
        if (context)
            pw_context_destroy(context);
        if (loop)
            pw_thread_loop_destroy(loop);
    }

    void end(std::string why)
    {
        if (ended)
            return;
        ended = true;
        if (handlers.ended)
            handlers.ended(why);
    }

    // Of shared memory without `dma_buf`.
    spa_pod const* enum_format(spa_pod_builder& builder, CaptureOptions::DmaBufFormat const* dma_buf) const
    {
        spa_rectangle size { 1920, 1080 };
        spa_rectangle least_size { 1, 1 };
        spa_rectangle most_size { 16384, 16384 };
        spa_fraction variable { 0, 1 };
        spa_fraction most { std::max(options.max_rate, 1u), 1 };
        spa_fraction least { 1, 1 };
        spa_pod_frame frame;
        spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
        spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
        if (dma_buf) {
            // DMA-BUFs come only in the layouts the caller imports.
            spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_format, SPA_POD_Id(*video_format_of(dma_buf->drm_format)), 0);
            spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_modifier, SPA_POD_PROP_FLAG_MANDATORY | SPA_POD_PROP_FLAG_DONT_FIXATE);
            spa_pod_frame choice;
            spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Enum, 0);
            spa_pod_builder_long(&builder, static_cast<int64_t>(dma_buf->modifiers.front()));
            for (uint64_t modifier : dma_buf->modifiers)
                spa_pod_builder_long(&builder, static_cast<int64_t>(modifier));
            spa_pod_builder_pop(&builder, &choice);
        } else {
            spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_format,
                SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA), 0);
        }
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &least_size, &most_size), SPA_FORMAT_VIDEO_framerate,
            SPA_POD_Fraction(&variable), SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&most, &least, &most), 0);
        return static_cast<spa_pod const*>(spa_pod_builder_pop(&builder, &frame));
    }

    // The formats offered at connection, DMA-BUFs first: the producer takes the first it can give.
    std::vector<spa_pod const*> enum_formats(spa_pod_builder& builder) const
    {
        std::vector<spa_pod const*> params;
        for (auto const& format : options.dma_buf_formats) {
            if (video_format_of(format.drm_format) && !format.modifiers.empty())
                params.push_back(enum_format(builder, &format));
        }
        params.push_back(enum_format(builder, nullptr));
        return params;
    }

    // Offers shared memory alone, so that the producer agrees to a new format without a modifier.
    static void on_shared_memory_asked(void* data, uint64_t)
    {
        auto* state = static_cast<State*>(data);
        if (state->options.dma_buf_formats.empty())
            return;
        state->options.dma_buf_formats.clear();
        uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        spa_pod const* params[] = { state->enum_format(builder, nullptr) };
        pw_stream_update_params(state->stream, params, 1);
    }

    static void on_state_changed(void* data, pw_stream_state, pw_stream_state now, char const* error)
    {
        auto* state = static_cast<State*>(data);
        if (now == PW_STREAM_STATE_ERROR)
            state->end(fmt::format("the PipeWire stream failed: {}", error ? error : "no reason given"));
        else if (now == PW_STREAM_STATE_UNCONNECTED)
            state->end("the PipeWire stream was disconnected");
    }

    static void on_param_changed(void* data, uint32_t id, spa_pod const* param)
    {
        auto* state = static_cast<State*>(data);
        if (id != SPA_PARAM_Format || !param)
            return;
        spa_video_info_raw raw {};
        if (spa_format_video_raw_parse(param, &raw) < 0 || !order_of(raw.format)) {
            state->end("the PipeWire stream agreed to a format that is not four-byte RGB video");
            return;
        }
        state->format = raw;
        state->agreed = true;
        state->dma_buf = spa_pod_find_prop(param, nullptr, SPA_FORMAT_VIDEO_modifier) != nullptr;
        uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        int const types = state->dma_buf ? (1 << SPA_DATA_DmaBuf) : ((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr));
        auto const cursor_meta = static_cast<int32_t>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + cursor_side * cursor_side * 4);
        spa_pod const* params[] = {
            static_cast<spa_pod const*>(spa_pod_builder_add_object(
                &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(types))),
            static_cast<spa_pod const*>(spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header)))),
            static_cast<spa_pod const*>(spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size, SPA_POD_CHOICE_RANGE_Int(cursor_meta, static_cast<int32_t>(sizeof(spa_meta_cursor)), cursor_meta))),
        };
        pw_stream_update_params(state->stream, params, 3);
    }

    void read_cursor(spa_buffer* buffer)
    {
        auto* cursor = static_cast<spa_meta_cursor*>(spa_buffer_find_meta_data(buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
        if (!cursor || !handlers.cursor)
            return;
        CapturedCursor seen;
        if (spa_meta_cursor_is_valid(cursor))
            seen.position = std::pair { cursor->position.x, cursor->position.y };
        if (cursor->id != 0 && cursor->bitmap_offset >= sizeof(spa_meta_cursor)) {
            auto const* bitmap = SPA_PTROFF(cursor, cursor->bitmap_offset, spa_meta_bitmap const);
            auto const order = order_of(bitmap->format);
            if (order && bitmap->size.width > 0 && bitmap->size.height > 0 && bitmap->size.width <= cursor_side && bitmap->size.height <= cursor_side
                && bitmap->offset >= sizeof(spa_meta_bitmap)) {
                CapturedCursor::Image image { bitmap->size.width, bitmap->size.height, cursor->hotspot.x, cursor->hotspot.y, {} };
                image.pixels.resize(std::size_t { image.width } * image.height * 4);
                auto const* rows = SPA_PTROFF(bitmap, bitmap->offset, uint8_t const);
                bool const red_first = *order == PixelOrder::Rgba || *order == PixelOrder::Rgbx;
                bool const opaque = *order == PixelOrder::Bgrx || *order == PixelOrder::Rgbx;
                for (uint32_t y = 0; y < image.height; ++y) {
                    for (uint32_t x = 0; x < image.width; ++x) {
                        uint8_t const* in = rows + std::size_t { y } * static_cast<uint32_t>(bitmap->stride) + std::size_t { x } * 4;
                        uint8_t* out = image.pixels.data() + (std::size_t { y } * image.width + x) * 4;
                        unsigned const alpha = opaque ? 255 : in[3];
                        // Straight alpha, as the compositors send it, made premultiplied.
                        out[0] = static_cast<uint8_t>(in[red_first ? 2 : 0] * alpha / 255);
                        out[1] = static_cast<uint8_t>(in[1] * alpha / 255);
                        out[2] = static_cast<uint8_t>(in[red_first ? 0 : 2] * alpha / 255);
                        out[3] = static_cast<uint8_t>(alpha);
                    }
                }
                seen.image = std::move(image);
            }
        }
        handlers.cursor(seen);
    }

    void read_frame(spa_buffer* buffer)
    {
        if (!handlers.frame || buffer->n_datas == 0)
            return;
        spa_data const& data = buffer->datas[0];
        // A buffer without a picture carries only the cursor: the picture has not changed.
        if (!data.chunk || data.chunk->size == 0 || (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED))
            return;
        if (auto* header = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
            header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED))
            return;
        CapturedFrame frame;
        frame.width = format.size.width;
        frame.height = format.size.height;
        frame.order = *order_of(format.format);
        if (data.type == SPA_DATA_DmaBuf) {
            if (options.dma_buf_formats.empty())
                return;
            for (uint32_t i = 0; i < buffer->n_datas; ++i)
                frame.planes.push_back({ static_cast<int>(buffer->datas[i].fd), buffer->datas[i].chunk->offset, static_cast<uint32_t>(buffer->datas[i].chunk->stride) });
            frame.drm_format = format.format == SPA_VIDEO_FORMAT_BGRA ? drm_argb8888 : drm_xrgb8888;
            frame.modifier = format.modifier;
            frame.use_shared_memory = [to_shared_memory = to_shared_memory] { to_shared_memory->ask(); };
        } else {
            if (!data.data)
                return;
            frame.stride = data.chunk->stride > 0 ? static_cast<uint32_t>(data.chunk->stride) : frame.width * 4;
            std::size_t const needed = std::size_t { frame.stride } * (frame.height - 1) + std::size_t { frame.width } * 4;
            if (frame.stride < frame.width * 4 || data.chunk->offset + needed > data.maxsize)
                return;
            frame.pixels = static_cast<uint8_t const*>(data.data) + data.chunk->offset;
        }
        handlers.frame(frame);
    }

    // The newest picture only: buffers that queued up while the handler ran are given back unseen,
    // but for their cursor.
    static void on_process(void* data)
    {
        auto* state = static_cast<State*>(data);
        pw_buffer* newest = nullptr;
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(state->stream)) {
            state->read_cursor(buffer->buffer);
            if (buffer->buffer->n_datas > 0 && buffer->buffer->datas[0].chunk && buffer->buffer->datas[0].chunk->size > 0) {
                if (newest)
                    pw_stream_queue_buffer(state->stream, newest);
                newest = buffer;
            } else {
                pw_stream_queue_buffer(state->stream, buffer);
            }
        }
        if (newest) {
            state->read_frame(newest->buffer);
            pw_stream_queue_buffer(state->stream, newest);
        }
    }

    static void on_core_error(void* data, uint32_t id, int, int result, char const* message)
    {
        auto* state = static_cast<State*>(data);
        if (id == PW_ID_CORE)
            state->end(fmt::format("PipeWire: {} ({})", message ? message : "error", std::strerror(-result)));
    }

    static constexpr pw_stream_events stream_events = [] {
        pw_stream_events events {};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = on_state_changed;
        events.param_changed = on_param_changed;
        events.process = on_process;
        return events;
    }();
    static constexpr pw_core_events core_events = [] {
        pw_core_events events {};
        events.version = PW_VERSION_CORE_EVENTS;
        events.error = on_core_error;
        return events;
    }();
};

zo::Result<std::unique_ptr<PipeWireCapture>> PipeWireCapture::connect(uint32_t node_id, CaptureOptions options, CaptureHandlers handlers)
{
    initialise_pipewire();
    auto state = std::make_unique<State>();
    state->options = std::move(options);
    state->handlers = std::move(handlers);
    int const fd = state->options.pipewire_fd;
    state->loop = pw_thread_loop_new("zo-capture", nullptr);
    if (!state->loop) {
        if (fd >= 0)
            ::close(fd);
        return zo::make_error(fmt::format("cannot start a PipeWire loop: {}", std::strerror(errno)));
    }
    state->context = pw_context_new(pw_thread_loop_get_loop(state->loop), nullptr, 0);
    if (!state->context || pw_thread_loop_start(state->loop) < 0) {
        if (fd >= 0)
            ::close(fd);
        return zo::make_error("cannot start the PipeWire loop's thread");
    }
    pw_thread_loop_lock(state->loop);
    auto unlock = [&] { pw_thread_loop_unlock(state->loop); };
    state->core = fd >= 0 ? pw_context_connect_fd(state->context, fd, nullptr, 0) : pw_context_connect(state->context, nullptr, 0);
    if (!state->core) {
        int const error = errno;
        unlock();
        return zo::make_error(fmt::format("PipeWire is not running in this session ({})", std::strerror(error)));
    }
    pw_core_add_listener(state->core, &state->core_listener, &State::core_events, state.get());
    state->stream = pw_stream_new(state->core, "Zelo Orbyx AR space",
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!state->stream) {
        unlock();
        return zo::make_error(fmt::format("cannot make a PipeWire stream: {}", std::strerror(errno)));
    }
    pw_stream_add_listener(state->stream, &state->stream_listener, &State::stream_events, state.get());
    state->to_shared_memory->loop = pw_thread_loop_get_loop(state->loop);
    state->to_shared_memory->event = pw_loop_add_event(state->to_shared_memory->loop, &State::on_shared_memory_asked, state.get());
    uint8_t buffer[8192];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    auto params = state->enum_formats(builder);
    int const result = pw_stream_connect(state->stream, PW_DIRECTION_INPUT, node_id,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params.data(), static_cast<uint32_t>(params.size()));
    unlock();
    if (result < 0)
        return zo::make_error(fmt::format("cannot connect to PipeWire node {}: {}", node_id, std::strerror(-result)));
    return std::unique_ptr<PipeWireCapture>(new PipeWireCapture(std::move(state)));
}

PipeWireCapture::PipeWireCapture(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

PipeWireCapture::~PipeWireCapture() = default;

void copy_as_bgrx(CapturedFrame const& frame, std::vector<uint8_t>& out)
{
    std::size_t const row = std::size_t { frame.width } * 4;
    out.resize(row * frame.height);
    if (!frame.pixels)
        return;
    bool const swap = frame.order == PixelOrder::Rgbx || frame.order == PixelOrder::Rgba;
    for (uint32_t y = 0; y < frame.height; ++y) {
        uint8_t const* in = frame.pixels + std::size_t { y } * frame.stride;
        uint8_t* line = out.data() + y * row;
        if (!swap) {
            std::memcpy(line, in, row);
            continue;
        }
        for (uint32_t x = 0; x < frame.width; ++x) {
            line[x * 4] = in[x * 4 + 2];
            line[x * 4 + 1] = in[x * 4 + 1];
            line[x * 4 + 2] = in[x * 4];
            line[x * 4 + 3] = in[x * 4 + 3];
        }
    }
}

}
