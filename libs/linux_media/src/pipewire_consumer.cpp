#include <linux_media/pipewire_consumer.hpp>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace zo::linux_media {

struct PipeWireConsumer::State {
    pw_thread_loop* loop { nullptr };
    pw_context* context { nullptr };
    pw_core* core { nullptr };
    pw_stream* stream { nullptr };
    spa_hook core_listener {};
    spa_hook stream_listener {};

    VideoFormat wanted;
    // Written on the loop's thread with its lock held; read with it held too.
    bool agreed { false };
    VideoFormat format;
    std::string failure;
    std::atomic<bool> streaming { false };
    std::atomic<uint64_t> frames { 0 };

    ~State()
    {
        if (loop)
            pw_thread_loop_lock(loop);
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

    void fail(std::string why)
    {
        if (failure.empty())
            failure = std::move(why);
        streaming = false;
        pw_thread_loop_signal(loop, false);
    }

    // The one format the consumer takes: the exact size, BGRx, any rate up to the wanted one.
    spa_pod const* enum_format(spa_pod_builder& builder) const
    {
        spa_rectangle size { wanted.width, wanted.height };
        spa_fraction variable { 0, 1 };
        spa_fraction most { wanted.max_rate, 1 };
        spa_fraction least { 1, 1 };
        return static_cast<spa_pod const*>(spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,
            SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
            SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&variable), SPA_FORMAT_VIDEO_maxFramerate,
            SPA_POD_CHOICE_RANGE_Fraction(&most, &least, &most)));
    }

    static void on_state_changed(void* data, pw_stream_state, pw_stream_state now, char const* error)
    {
        auto* state = static_cast<State*>(data);
        if (now == PW_STREAM_STATE_ERROR)
            state->fail(fmt::format("the PipeWire stream failed: {}", error ? error : "no reason given"));
        else if (now == PW_STREAM_STATE_UNCONNECTED && state->agreed)
            state->fail("the PipeWire stream was disconnected");
        else if (now == PW_STREAM_STATE_STREAMING)
            state->streaming = true;
    }

    static void on_param_changed(void* data, uint32_t id, spa_pod const* param)
    {
        auto* state = static_cast<State*>(data);
        if (id != SPA_PARAM_Format || !param)
            return;
        spa_video_info_raw raw {};
        if (spa_format_video_raw_parse(param, &raw) < 0) {
            state->fail("the PipeWire stream agreed to a format that is not raw video");
            return;
        }
        state->format = { raw.size.width, raw.size.height, raw.max_framerate.denom ? raw.max_framerate.num / raw.max_framerate.denom : 0 };
        // Buffers in memory the hub can take without mapping: DMA buffers would ask for a GPU.
        uint8_t buffer[256];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        spa_pod const* params[] = { static_cast<spa_pod const*>(spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamBuffers,
            SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)))) };
        pw_stream_update_params(state->stream, params, 1);
        state->agreed = true;
        pw_thread_loop_signal(state->loop, false);
    }

    // Every buffer goes straight back: the hub wants the monitor, not its picture.
    static void on_process(void* data)
    {
        auto* state = static_cast<State*>(data);
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(state->stream)) {
            pw_stream_queue_buffer(state->stream, buffer);
            state->frames.fetch_add(1, std::memory_order_relaxed);
        }
    }

    static void on_core_error(void* data, uint32_t id, int, int result, char const* message)
    {
        auto* state = static_cast<State*>(data);
        if (id == PW_ID_CORE)
            state->fail(fmt::format("PipeWire: {} ({})", message ? message : "error", std::strerror(-result)));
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

namespace {

void initialise_pipewire()
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
}

}

zo::Result<void> PipeWireConsumer::check_daemon()
{
    initialise_pipewire();
    // Connecting is a plain socket connection: the loop need not run for it.
    pw_loop* loop = pw_loop_new(nullptr);
    if (!loop)
        return zo::make_error(fmt::format("cannot make a PipeWire loop: {}", std::strerror(errno)));
    pw_context* context = pw_context_new(loop, nullptr, 0);
    pw_core* core = context ? pw_context_connect(context, nullptr, 0) : nullptr;
    int const error = errno;
    if (core)
        pw_core_disconnect(core);
    if (context)
        pw_context_destroy(context);
    pw_loop_destroy(loop);
    if (!core)
        return zo::make_error(fmt::format("PipeWire is not running in this session ({})", std::strerror(error)));
    return {};
}

zo::Result<std::unique_ptr<PipeWireConsumer>> PipeWireConsumer::connect(uint32_t node_id, VideoFormat wanted, std::chrono::milliseconds wait)
{
    initialise_pipewire();

    auto state = std::make_unique<State>();
    state->wanted = wanted;
    state->loop = pw_thread_loop_new("zo-virtual-desktop", nullptr);
    if (!state->loop)
        return zo::make_error(fmt::format("cannot start a PipeWire loop: {}", std::strerror(errno)));
    state->context = pw_context_new(pw_thread_loop_get_loop(state->loop), nullptr, 0);
    if (!state->context)
        return zo::make_error(fmt::format("cannot make a PipeWire context: {}", std::strerror(errno)));
    if (pw_thread_loop_start(state->loop) < 0)
        return zo::make_error("cannot start the PipeWire loop's thread");

    pw_thread_loop_lock(state->loop);
    auto unlock = [&] { pw_thread_loop_unlock(state->loop); };
    state->core = pw_context_connect(state->context, nullptr, 0);
    if (!state->core) {
        int const error = errno;
        unlock();
        return zo::make_error(fmt::format("PipeWire is not running in this session ({})", std::strerror(error)));
    }
    pw_core_add_listener(state->core, &state->core_listener, &State::core_events, state.get());
    state->stream = pw_stream_new(state->core, "Zelo Orbyx virtual desktop",
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!state->stream) {
        unlock();
        return zo::make_error(fmt::format("cannot make a PipeWire stream: {}", std::strerror(errno)));
    }
    pw_stream_add_listener(state->stream, &state->stream_listener, &State::stream_events, state.get());
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_pod const* params[] = { state->enum_format(builder) };
    if (int const result = pw_stream_connect(state->stream, PW_DIRECTION_INPUT, node_id, PW_STREAM_FLAG_AUTOCONNECT, params, 1); result < 0) {
        unlock();
        return zo::make_error(fmt::format("cannot connect to PipeWire node {}: {}", node_id, std::strerror(-result)));
    }
    timespec deadline {};
    pw_thread_loop_get_time(state->loop, &deadline, std::chrono::nanoseconds(wait).count());
    while (!state->agreed && state->failure.empty()) {
        if (pw_thread_loop_timed_wait_full(state->loop, &deadline) != 0) {
            state->failure = fmt::format(
                "the stream of PipeWire node {} agreed to no format of {} x {} within {} ms", node_id, wanted.width, wanted.height, wait.count());
            break;
        }
    }
    std::string failure = state->failure;
    VideoFormat const format = state->format;
    unlock();
    if (!failure.empty())
        return zo::make_error(std::move(failure));
    if (format.width != wanted.width || format.height != wanted.height || format.max_rate > wanted.max_rate)
        return zo::make_error(fmt::format("PipeWire node {} agreed to {} x {} at up to {} Hz instead of {} x {} at up to {} Hz", node_id,
            format.width, format.height, format.max_rate, wanted.width, wanted.height, wanted.max_rate));
    return std::unique_ptr<PipeWireConsumer>(new PipeWireConsumer(std::move(state)));
}

PipeWireConsumer::PipeWireConsumer(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

PipeWireConsumer::~PipeWireConsumer() = default;

VideoFormat PipeWireConsumer::format() const
{
    pw_thread_loop_lock(m_state->loop);
    auto const format = m_state->format;
    pw_thread_loop_unlock(m_state->loop);
    return format;
}

uint64_t PipeWireConsumer::frames() const { return m_state->frames.load(std::memory_order_relaxed); }

bool PipeWireConsumer::streaming() const { return m_state->streaming; }

}
