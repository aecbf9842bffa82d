/*
 * Runs a Wayland server beside a PipeWire loop and turns an accepted request for a virtual output
 * into an Output, a Stream and a producer node. `start` builds it all on the caller's thread, then
 * gives the Wayland side to `run`. A request arrives in `on_stream_virtual_output`, which adds the
 * output and starts its stream; PipeWire answers on its own thread in `on_stream_state`, which
 * posts the answer back to `announce` by serial. The threads share `tasks` and `account` under the
 * mutex. The server thread must be joined before `tear_down` runs.
 */
#include <platform/kde/tests/kwin_stand_in.hpp>

#include <kde-output-device-v2-server-protocol.h>
#include <kde-output-order-v1-server-protocol.h>
#include <zkde-screencast-unstable-v1-server-protocol.h>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/eventfd.h>
#include <unistd.h>

namespace zelo_orbyx::platform::kde::testing {

namespace {

// The versions KWin 5.27 offers.
constexpr int output_device_version = 2;
constexpr int output_order_version = 1;
constexpr int screencast_version = 3;

// KWin's virtual outputs run at 60 Hz, and their streams offer any frame rate up to that.
constexpr int32_t refresh_mhz = 60000;
constexpr uint32_t max_frame_rate = 60;

// The formats KWin's streams offer when they are in memory rather than in DMA buffers.
constexpr spa_video_format offered_formats[] = { SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA };

}

// Everything but what `mutex` guards is the server thread's, or, for a stream's PipeWire side, the
// PipeWire loop's (with its lock held).
struct KwinStandIn::State {
    // Width and height are in pixels, x and y in logical pixels; `scale` converts between them.
    // libwayland keeps this object's address as the user data of its global and of its resources,
    // so it must not move, which is why `outputs` holds pointers.
    struct Output {
        uint64_t serial { 0 };
        std::string name;
        int32_t x { 0 };
        int32_t y { 0 };
        int32_t width { 0 };
        int32_t height { 0 };
        double scale { 1 };
        wl_global* global { nullptr };
        // The kde_output_device_v2 resources bound to it.
        std::vector<wl_resource*> resources;
    };

    // Ties a client's stream object to its output and its PipeWire stream. Its address is user
    // data on both sides, so it must stay put until both have let go. `output` is for the server
    // thread; the PipeWire thread uses `output_serial` to find the entry in `account`.
    struct Stream {
        State* owner { nullptr };
        uint64_t serial { 0 };
        wl_resource* resource { nullptr };
        Output* output { nullptr };
        uint64_t output_serial { 0 };
        pw_stream* pipewire_stream { nullptr };
        // Linked into the PipeWire stream's own listener list, so it must live until
        // pw_stream_destroy has returned.
        spa_hook listener {};
        // Whether the stream's node, or why it has none, is on its way to the client.
        bool announced { false };
    };

    wl_display* display { nullptr };
    wl_event_loop* loop { nullptr };
    int wake { -1 };
    wl_event_source* wake_source { nullptr };
    std::thread thread;
    // Needs no atomic: a posted task sets it on the server thread, which is also the one that
    // reads it.
    bool stopping { false };

    std::vector<std::unique_ptr<Output>> outputs;
    std::vector<wl_resource*> orders;
    std::map<uint64_t, std::unique_ptr<Stream>> streams;
    // Outputs and streams draw from the same counter, and no number is used twice. The starting
    // outputs take 1 and 2, the first virtual output 3 and its stream 4.
    uint64_t next_serial { 1 };

    pw_thread_loop* pipewire { nullptr };
    pw_context* context { nullptr };
    pw_core* core { nullptr };

    mutable std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    // The outputs as outputs() gives them, by serial, which is the order they were made in.
    std::map<uint64_t, StandInOutput> account;

    // Hands a task to the server thread from any thread. The task is queued before the wake-up is
    // written, so the woken thread is sure to find it.
    void post(std::function<void()> task)
    {
        {
            std::lock_guard lock(mutex);
            tasks.push_back(std::move(task));
        }
        // An eventfd adds up what is written to it, so several posts before the server thread
        // wakes make one wake-up, and `on_wake` then takes the whole queue.
        uint64_t const one = 1;
        [[maybe_unused]] auto const written = ::write(wake, &one, sizeof one);
    }

    static int on_wake(int fd, uint32_t, void* data)
    {
        auto* state = static_cast<State*>(data);
        uint64_t count = 0;
        // The count is cleared before the queue is taken. The other way round, a task posted
        // between the two steps would lose its wake-up and wait for the next one.
        [[maybe_unused]] auto const read = ::read(fd, &count, sizeof count);
        std::deque<std::function<void()>> now;
        {
            std::lock_guard lock(state->mutex);
            // The tasks run after the lock is released, because `announce` locks the same mutex,
            // which is not recursive. A task posted by a running task waits for the next wake-up.
            now.swap(state->tasks);
        }
        for (auto& task : now)
            task();
        return 0;
    }

    void run()
    {
        while (!stopping) {
            // Events sent by handlers and tasks sit in each client's buffer. They must be flushed
            // before the dispatch, which waits without a time limit; otherwise a client could wait
            // for an answer that is never sent.
            wl_display_flush_clients(display);
            wl_event_loop_dispatch(loop, -1);
        }
    }

    // kde_output_device_v2

    static void describe(Output const& output, wl_resource* resource)
    {
        int const version = wl_resource_get_version(resource);
        kde_output_device_v2_send_geometry(resource, output.x, output.y, 0, 0, 0, "", "", 0);
        kde_output_device_v2_send_scale(resource, wl_fixed_from_double(output.scale));
        kde_output_device_v2_send_eisa_id(resource, "");
        kde_output_device_v2_send_serial_number(resource, "");
        // The mode is the client's object from here on: it has no requests, and goes with the client.
        wl_resource* mode = wl_resource_create(wl_resource_get_client(resource), &kde_output_device_mode_v2_interface, version, 0);
        if (!mode) {
            wl_client_post_no_memory(wl_resource_get_client(resource));
            return;
        }
        wl_resource_set_implementation(mode, nullptr, nullptr, nullptr);
        kde_output_device_v2_send_mode(resource, mode);
        kde_output_device_mode_v2_send_size(mode, output.width, output.height);
        kde_output_device_mode_v2_send_refresh(mode, refresh_mhz);
        kde_output_device_mode_v2_send_preferred(mode);
        kde_output_device_v2_send_current_mode(resource, mode);
        // The serial fills the last twelve hex digits, so outputs differ and no identifier comes
        // back after a removal: serial 10 ends in 00000000000a.
        kde_output_device_v2_send_uuid(resource, fmt::format("00000000-0000-0000-0000-{:012x}", output.serial).c_str());
        // A virtual output has no EDID: KWin sends it empty.
        kde_output_device_v2_send_edid(resource, "");
        kde_output_device_v2_send_enabled(resource, 1);
        kde_output_device_v2_send_capabilities(resource, 0);
        kde_output_device_v2_send_overscan(resource, 0);
        kde_output_device_v2_send_vrr_policy(resource, KDE_OUTPUT_DEVICE_V2_VRR_POLICY_NEVER);
        kde_output_device_v2_send_rgb_range(resource, KDE_OUTPUT_DEVICE_V2_RGB_RANGE_AUTOMATIC);
        // A client may bind an older version than the global offers, and an event its version
        // lacks would be a protocol error on its side.
        if (version >= KDE_OUTPUT_DEVICE_V2_NAME_SINCE_VERSION)
            kde_output_device_v2_send_name(resource, output.name.c_str());
        kde_output_device_v2_send_done(resource);
    }

    static void on_device_destroyed(wl_resource* resource)
    {
        // Null once `remove_output` has cut the resource loose, or when it was bound to an inert
        // global; there is then no list to leave.
        if (auto* output = static_cast<Output*>(wl_resource_get_user_data(resource)))
            std::erase(output->resources, resource);
    }

    static void bind_device(wl_client* client, void* data, uint32_t version, uint32_t id)
    {
        wl_resource* resource = wl_resource_create(client, &kde_output_device_v2_interface, static_cast<int>(version), id);
        if (!resource) {
            wl_client_post_no_memory(client);
            return;
        }
        // A client may bind an output whose global went a moment before: it gets an object that
        // says nothing.
        auto* output = static_cast<Output*>(data);
        wl_resource_set_implementation(resource, nullptr, output, on_device_destroyed);
        if (!output)
            return;
        output->resources.push_back(resource);
        describe(*output, resource);
    }

    Output& add_output(std::string name, int32_t width, int32_t height, double scale)
    {
        // To the right of the others, top edges aligned, in logical pixels.
        int32_t x = 0;
        // Takes the rightmost edge of all outputs, so a gap left by a removed one in the middle is
        // not filled. With the two 1920-wide outputs at scale 1 the next goes to 3840; if that one
        // is 3840 pixels wide at scale 2, the one after it goes to 3840 + 1920 = 5760.
        for (auto const& other : outputs)
            x = std::max(x, other->x + static_cast<int32_t>(std::lround(other->width / other->scale)));
        auto output = std::make_unique<Output>();
        output->serial = next_serial++;
        output->name = std::move(name);
        output->x = x;
        output->width = width;
        output->height = height;
        output->scale = scale;
        output->global = wl_global_create(display, &kde_output_device_v2_interface, output_device_version, output.get(), bind_device);
        {
            // The account is a copy for other threads, so it changes in step with `outputs`. The
            // lock covers that copy only and is released before any client is told.
            std::lock_guard lock(mutex);
            account[output->serial] = StandInOutput {
                .name = output->name, .x = output->x, .y = output->y, .width = width, .height = height, .refresh_mhz = refresh_mhz, .scale = scale
            };
        }
        outputs.push_back(std::move(output));
        send_order();
        return *outputs.back();
    }

    // Forgets an output that its stream leaves behind. An output that is not in the list is
    // ignored.
    void remove_output(Output* gone)
    {
        auto found = std::find_if(outputs.begin(), outputs.end(), [&](auto const& output) { return output.get() == gone; });
        if (found == outputs.end())
            return;
        // The global stays, inert, until the display goes: a client may still bind it, having not
        // yet read that it was removed.
        wl_global_remove(gone->global);
        wl_global_set_user_data(gone->global, nullptr);
        // Clients keep their device objects after the output has gone. Without this,
        // `on_device_destroyed` would later reach into the freed Output.
        for (auto* resource : gone->resources)
            wl_resource_set_user_data(resource, nullptr);
        {
            std::lock_guard lock(mutex);
            account.erase(gone->serial);
        }
        // Frees the Output, so `gone` dangles from here on. The order is sent afterwards so that
        // it no longer names it.
        outputs.erase(found);
        send_order();
    }

    // kde_output_order_v1

    void send_order(wl_resource* resource) const
    {
        for (auto const& output : outputs)
            kde_output_order_v1_send_output(resource, output->name.c_str());
        kde_output_order_v1_send_done(resource);
    }

    void send_order() const
    {
        for (auto* resource : orders)
            send_order(resource);
    }

    static void on_order_destroy(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }
    static constexpr struct kde_output_order_v1_interface order_requests { .destroy = on_order_destroy };

    // Runs both when the client asks for destruction and when it disconnects, so `orders` holds
    // live resources only and `send_order` can use them unchecked.
    static void on_order_destroyed(wl_resource* resource)
    {
        auto* state = static_cast<State*>(wl_resource_get_user_data(resource));
        std::erase(state->orders, resource);
    }

    static void bind_order(wl_client* client, void* data, uint32_t version, uint32_t id)
    {
        auto* state = static_cast<State*>(data);
        wl_resource* resource = wl_resource_create(client, &kde_output_order_v1_interface, static_cast<int>(version), id);
        if (!resource) {
            wl_client_post_no_memory(client);
            return;
        }
        wl_resource_set_implementation(resource, &order_requests, state, on_order_destroyed);
        state->orders.push_back(resource);
        // A new client gets the present order at once, without waiting for the next change.
        state->send_order(resource);
    }

    // zkde_screencast_unstable_v1

    static void on_stream_close(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }
    static constexpr struct zkde_screencast_stream_unstable_v1_interface stream_requests { .close = on_stream_close };

    // Closed by the client or gone with it: the stream ends, and its output with it.
    static void on_stream_destroyed(wl_resource* resource)
    {
        auto* stream = static_cast<Stream*>(wl_resource_get_user_data(resource));
        if (!stream)
            return;
        auto* state = stream->owner;
        // Null when pw_stream_new failed. The lock keeps callbacks out while the stream is
        // destroyed; after that none can arrive with this Stream's address, so it can be freed
        // below.
        if (stream->pipewire_stream) {
            pw_thread_loop_lock(state->pipewire);
            pw_stream_destroy(stream->pipewire_stream);
            pw_thread_loop_unlock(state->pipewire);
        }
        // The output goes first, since the pointer to it is in the Stream that the next line
        // frees.
        state->remove_output(stream->output);
        state->streams.erase(stream->serial);
    }

    // The resource starts with null user data, which `on_stream_destroyed` takes to mean that
    // there is nothing to end. A refused stream stays that way; an accepted one gets its Stream in
    // `on_stream_virtual_output`.
    static wl_resource* make_stream_resource(wl_client* client, wl_resource* screencast, uint32_t id)
    {
        wl_resource* resource = wl_resource_create(client, &zkde_screencast_stream_unstable_v1_interface, wl_resource_get_version(screencast), id);
        if (!resource) {
            wl_client_post_no_memory(client);
            return nullptr;
        }
        wl_resource_set_implementation(resource, &stream_requests, nullptr, on_stream_destroyed);
        return resource;
    }

    // The client has already chosen an id for the new object, so the object must exist even for a
    // refusal: it is made, told `failed`, and left for the client to close.
    static void refuse(wl_client* client, wl_resource* screencast, uint32_t id, std::string const& why)
    {
        if (auto* resource = make_stream_resource(client, screencast, id))
            zkde_screencast_stream_unstable_v1_send_failed(resource, why.c_str());
    }

    static void on_stream_output(wl_client* client, wl_resource* resource, uint32_t id, wl_resource*, uint32_t)
    {
        refuse(client, resource, id, "This stand-in streams virtual outputs only");
    }
    static void on_stream_window(wl_client* client, wl_resource* resource, uint32_t id, char const*, uint32_t)
    {
        refuse(client, resource, id, "This stand-in streams virtual outputs only");
    }
    static void on_stream_region(wl_client* client, wl_resource* resource, uint32_t id, int32_t, int32_t, uint32_t, uint32_t, wl_fixed_t, uint32_t)
    {
        refuse(client, resource, id, "This stand-in streams virtual outputs only");
    }
    static void on_screencast_destroy(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }

    static void on_stream_virtual_output(
        wl_client* client, wl_resource* screencast, uint32_t id, char const* name, int32_t width, int32_t height, wl_fixed_t fixed_scale, uint32_t)
    {
        auto* state = static_cast<State*>(wl_resource_get_user_data(screencast));
        // The wire format has eight fractional bits, so scales come in steps of 1/256.
        double const scale = wl_fixed_to_double(fixed_scale);
        // The request gives a logical size and the output is kept in pixels: 1280 x 720 at scale
        // 1.5 becomes 1920 x 1080. The 64-bit results are compared with `max_side` before they are
        // narrowed.
        auto const pixels_wide = static_cast<int64_t>(std::lround(width * scale));
        auto const pixels_high = static_cast<int64_t>(std::lround(height * scale));
        // Positive input can still round to nothing or grow too large: a width of 1 at scale 0.25
        // gives 0 pixels, and 10000 at scale 2 gives 20000, above 16384. Both are refused before
        // an output exists.
        if (width <= 0 || height <= 0 || scale <= 0 || pixels_wide < 1 || pixels_high < 1 || pixels_wide > max_side || pixels_high > max_side) {
            refuse(client, screencast, id, fmt::format("Cannot make a virtual output of {} x {} at scale {}", width, height, scale));
            return;
        }
        wl_resource* resource = make_stream_resource(client, screencast, id);
        if (!resource)
            return;
        // As KWin: the output first, then its stream, whose failure the client answers by closing it.
        auto& output = state->add_output(fmt::format("Virtual-{}", name), static_cast<int32_t>(pixels_wide), static_cast<int32_t>(pixels_high), scale);
        auto stream = std::make_unique<Stream>();
        stream->owner = state;
        stream->serial = state->next_serial++;
        stream->resource = resource;
        stream->output = &output;
        stream->output_serial = output.serial;
        // From here on, destroying the resource ends the stream. The map takes over the pointer
        // below, but the Stream itself does not move, so this address stays valid.
        wl_resource_set_user_data(resource, stream.get());
        auto& started = *state->streams.emplace(stream->serial, std::move(stream)).first->second;
        if (auto why = state->start_stream(started, output); !why.empty()) {
            // Counts the stream as answered, so a later state change posts nothing. The Stream and
            // its output stay until the client closes the object.
            started.announced = true;
            zkde_screencast_stream_unstable_v1_send_failed(resource, why.c_str());
        }
    }

    static constexpr struct zkde_screencast_unstable_v1_interface screencast_requests {
        .stream_output = on_stream_output,
        .stream_window = on_stream_window,
        .destroy = on_screencast_destroy,
        .stream_virtual_output = on_stream_virtual_output,
        .stream_region = on_stream_region,
    };

    static void bind_screencast(wl_client* client, void* data, uint32_t version, uint32_t id)
    {
        wl_resource* resource = wl_resource_create(client, &zkde_screencast_unstable_v1_interface, static_cast<int>(version), id);
        if (!resource) {
            wl_client_post_no_memory(client);
            return;
        }
        // No destructor, because nothing is kept per screencast object: streams already made live
        // on after it is destroyed.
        wl_resource_set_implementation(resource, &screencast_requests, data, nullptr);
    }

    // The PipeWire side of a stream: a producer node, as KWin's, that drives its own graph.

    static spa_pod const* enum_format(spa_pod_builder& builder, spa_video_format format, Output const& output)
    {
        spa_rectangle size { static_cast<uint32_t>(output.width), static_cast<uint32_t>(output.height) };
        // A rate of 0/1 means a variable frame rate. The limit is carried by maxFramerate, whose
        // choice lists the default first, then the least and the most: 60, from 1 to 60.
        spa_fraction variable { 0, 1 };
        spa_fraction most { max_frame_rate, 1 };
        spa_fraction least { 1, 1 };
        return static_cast<spa_pod const*>(spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,
            SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
            SPA_FORMAT_VIDEO_format, SPA_POD_Id(format), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
            SPA_POD_Fraction(&variable), SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&most, &least, &most)));
    }

    // Empty when the stream started; why not otherwise.
    std::string start_stream(Stream& stream, Output const& output)
    {
        // The loop's thread is already running, so the stream is made, hooked up and connected
        // under its lock. No callback can see it half set up.
        pw_thread_loop_lock(pipewire);
        stream.pipewire_stream = pw_stream_new(core, fmt::format("kwin-screencast-{}", output.name).c_str(), nullptr);
        if (!stream.pipewire_stream) {
            // Saved first, since unlocking may change errno.
            int const error = errno;
            pw_thread_loop_unlock(pipewire);
            return fmt::format("Cannot make a PipeWire stream: {}", std::strerror(error));
        }
        pw_stream_add_listener(stream.pipewire_stream, &stream.listener, &stream_events, &stream);
        // Holds all four offers one after another. `params` points into it, so it must outlive the
        // connect call, and it does not grow: a longer list of formats needs the room checked.
        uint8_t buffer[2048];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        std::vector<spa_pod const*> params;
        for (auto const format : offered_formats)
            params.push_back(enum_format(builder, format, output));
        // Success only means that connecting has begun; the node id or a later failure comes
        // through `on_stream_state`. Without the autoconnect flag the node waits for a consumer to
        // link to it.
        int const result = pw_stream_connect(stream.pipewire_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, PW_STREAM_FLAG_DRIVER, params.data(),
            static_cast<uint32_t>(params.size()));
        pw_thread_loop_unlock(pipewire);
        if (result < 0)
            return fmt::format("Cannot connect the PipeWire stream: {}", std::strerror(-result));
        return {};
    }

    // On the server thread, for a stream that may have gone meanwhile.
    void announce(uint64_t serial, std::optional<uint32_t> node, std::string const& why)
    {
        // Looked up by serial because the client may have closed the stream after the task was
        // posted. Serials are not reused, so a late answer cannot reach another stream.
        auto found = streams.find(serial);
        if (found == streams.end())
            return;
        if (!node) {
            zkde_screencast_stream_unstable_v1_send_failed(found->second->resource, why.c_str());
            return;
        }
        zkde_screencast_stream_unstable_v1_send_created(found->second->resource, *node);
        std::lock_guard lock(mutex);
        if (auto entry = account.find(found->second->output_serial); entry != account.end())
            entry->second.pipewire_node = *node;
    }

    // PipeWire gives the node its id once it is registered, by the time the stream pauses.
    static void on_stream_state(void* data, pw_stream_state, pw_stream_state now, char const* error)
    {
        auto* stream = static_cast<Stream*>(data);
        // A stream can pause again after it has been streaming, so only the first pause or error
        // is passed on.
        if (stream->announced || (now != PW_STREAM_STATE_PAUSED && now != PW_STREAM_STATE_ERROR))
            return;
        stream->announced = true;
        std::optional<uint32_t> node;
        std::string why;
        if (now == PW_STREAM_STATE_PAUSED)
            node = pw_stream_get_node_id(stream->pipewire_stream);
        else
            why = fmt::format("The PipeWire stream failed: {}", error ? error : "no reason given");
        // This runs on the PipeWire thread, which must not touch Wayland objects or `streams`. The
        // task carries copies and the serial, not the Stream, which may be gone by the time it
        // runs.
        stream->owner->post([state = stream->owner, serial = stream->serial, node, why] { state->announce(serial, node, why); });
    }

    static void on_stream_param_changed(void* data, uint32_t id, spa_pod const* param)
    {
        auto* stream = static_cast<Stream*>(data);
        if (id != SPA_PARAM_Format)
            return;
        spa_video_info_raw raw {};
        // A null param means that the format was withdrawn, as when the consumer leaves. The
        // agreed size then goes back to 0 x 0.
        bool const agreed = param && spa_format_video_raw_parse(param, &raw) >= 0;
        {
            std::lock_guard lock(stream->owner->mutex);
            if (auto entry = stream->owner->account.find(stream->output_serial); entry != stream->owner->account.end()) {
                entry->second.agreed_width = agreed ? raw.size.width : 0;
                entry->second.agreed_height = agreed ? raw.size.height : 0;
            }
        }
        if (!agreed)
            return;
        // Buffers in memory, which the hub's consumer asks for; KWin offers DMA buffers as well.
        auto const stride = static_cast<int32_t>(SPA_ROUND_UP_N(raw.size.width * 4, 4));
        uint8_t buffer[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        // Asks for two buffers, accepting one to eight, each a single block. The data type is a
        // set of bits, so either kind of memory will do.
        spa_pod const* params[] = { static_cast<spa_pod const*>(spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamBuffers,
            SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(2, 1, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * static_cast<int32_t>(raw.size.height)), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride),
            SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)))) };
        pw_stream_update_params(stream->pipewire_stream, params, 1);
    }

    // Handlers that are not set stay null and are skipped. The table is static because PipeWire
    // keeps a pointer to it for as long as the listener is hooked.
    static constexpr pw_stream_events stream_events = [] {
        pw_stream_events events {};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = on_stream_state;
        events.param_changed = on_stream_param_changed;
        return events;
    }();

    // Run once the server thread is gone, or when it never started.
    void tear_down()
    {
        // The clients' streams end with them, which takes the PipeWire loop's lock: it still runs.
        if (display)
            wl_display_destroy_clients(display);
        // The source belongs to the display's event loop, so it is removed before the display
        // takes that loop with it.
        if (wake_source)
            wl_event_source_remove(wake_source);
        if (display)
            wl_display_destroy(display);
        // What remains are outputs that no stream owned. They go after the display, whose globals
        // and resources pointed at them.
        outputs.clear();
        // Once the loop's thread has stopped, the core and the context can be taken down without
        // its lock. The loop goes after the context that was built on it.
        if (pipewire)
            pw_thread_loop_stop(pipewire);
        if (core)
            pw_core_disconnect(core);
        if (context)
            pw_context_destroy(context);
        if (pipewire)
            pw_thread_loop_destroy(pipewire);
        if (wake >= 0)
            ::close(wake);
    }
};

zo::Result<std::unique_ptr<KwinStandIn>> KwinStandIn::start(std::string const& socket)
{
    pw_init(nullptr, nullptr);
    auto state = std::make_unique<State>();
    // Usable after any step of the setup, since `tear_down` skips what was not made. The callers
    // format errno into the message before this runs, so the cleanup cannot overwrite it.
    auto fail = [&](std::string why) {
        state->tear_down();
        return zo::make_error(std::move(why));
    };

    state->pipewire = pw_thread_loop_new("kwin-stand-in", nullptr);
    if (!state->pipewire)
        return fail(fmt::format("cannot make a PipeWire loop: {}", std::strerror(errno)));
    state->context = pw_context_new(pw_thread_loop_get_loop(state->pipewire), nullptr, 0);
    if (!state->context)
        return fail(fmt::format("cannot make a PipeWire context: {}", std::strerror(errno)));
    if (pw_thread_loop_start(state->pipewire) < 0)
        return fail("cannot start the PipeWire loop's thread");
    // The loop's thread started just above, so calls on its context need the lock from here on.
    pw_thread_loop_lock(state->pipewire);
    state->core = pw_context_connect(state->context, nullptr, 0);
    int const connect_error = errno;
    pw_thread_loop_unlock(state->pipewire);
    if (!state->core)
        return fail(fmt::format("PipeWire is not running in this session ({})", std::strerror(connect_error)));

    state->display = wl_display_create();
    if (!state->display)
        return fail("cannot make a Wayland display");
    if (wl_display_add_socket(state->display, socket.c_str()) != 0)
        return fail(fmt::format("cannot listen on {}: {}", socket, std::strerror(errno)));
    state->loop = wl_display_get_event_loop(state->display);
    state->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wake < 0)
        return fail(fmt::format("cannot make an event file: {}", std::strerror(errno)));
    // Gives `on_wake` the State's raw address, which stays the same when the owning pointer moves
    // into the KwinStandIn.
    state->wake_source = wl_event_loop_add_fd(state->loop, state->wake, WL_EVENT_READABLE, State::on_wake, state.get());

    wl_global_create(state->display, &kde_output_order_v1_interface, output_order_version, state.get(), State::bind_order);
    wl_global_create(state->display, &zkde_screencast_unstable_v1_interface, screencast_version, state.get(), State::bind_screencast);
    // Called on the caller's thread, which is allowed only because the server thread does not
    // exist yet.
    state->add_output("Virtual-0", 1920, 1080, 1);
    state->add_output("Virtual-1", 1920, 1080, 1);

    // Started last, when nothing is left that can fail: from here on the Wayland side belongs to
    // this thread, and other threads reach it through `post`.
    state->thread = std::thread([raw = state.get()] { raw->run(); });
    return std::unique_ptr<KwinStandIn>(new KwinStandIn(std::move(state)));
}

KwinStandIn::KwinStandIn(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

KwinStandIn::~KwinStandIn()
{
    // Posting the flag also wakes the dispatch, which could otherwise wait for ever and hold up
    // the join.
    m_state->post([state = m_state.get()] { state->stopping = true; });
    m_state->thread.join();
    m_state->tear_down();
}

std::vector<StandInOutput> KwinStandIn::outputs() const
{
    // Reads the copy in `account` and not the live outputs, which the server thread may be
    // changing. The map is sorted by serial, which gives the order of making.
    std::lock_guard lock(m_state->mutex);
    std::vector<StandInOutput> listed;
    for (auto const& entry : m_state->account)
        listed.push_back(entry.second);
    return listed;
}

}
