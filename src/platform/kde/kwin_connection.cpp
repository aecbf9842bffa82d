#include <platform/kde/kwin_connection.hpp>
#include <linux_displays/edid.hpp>
#include <linux_displays/kwin_ids.hpp>

#include <system/os_error.hpp>
#include <system/poll_thread.hpp>
#include <zo/log.hpp>

#include <fmt/format.h>
#include <glib.h>

#include <kde-output-device-v2-client-protocol.h>
#include <kde-output-order-v1-client-protocol.h>
#include <wayland-client.h>
#include <zkde-screencast-unstable-v1-client-protocol.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zelo_orbyx::platform::kde {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::platform::kde";

// The versions this code speaks; KWin may offer newer ones.
constexpr uint32_t output_device_version = 2;
constexpr uint32_t screencast_version_spoken = 3;
// The lowest bound version at which stream_virtual_output may be sent; a request newer than the
// bound version is a protocol error and would end the connection.
constexpr uint32_t virtual_output_since = 2;
// The pointer drawn into the picture, as the glasses show it.
constexpr uint32_t pointer_embedded = ZKDE_SCREENCAST_UNSTABLE_V1_POINTER_EMBEDDED;

struct Mode {
    int32_t width { 0 };
    int32_t height { 0 };
    // In thousandths of a hertz: 60000 stands for 60 Hz.
    int32_t refresh_mhz { 0 };
};

// A stream's events carry its handle; the stream itself lives in the state's map.
struct StreamContext {
    KwinConnection::State* state;
    uint64_t handle;
};

// The compositor's socket, as libwayland finds it: a path, or a name in XDG_RUNTIME_DIR.
zo::Result<std::string> socket_path(std::string const& asked)
{
    char const* named = std::getenv("WAYLAND_DISPLAY");
    std::string const name = !asked.empty() ? asked : named && *named ? named : "wayland-0";
    if (name.starts_with('/'))
        return name;
    char const* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return zo::make_error(fmt::format("kde: XDG_RUNTIME_DIR is not set, so the Wayland compositor's socket {} cannot be found", name));
    return fmt::format("{}/{}", runtime, name);
}

// Connects a socket to the compositor without blocking: a compositor that is stopped stops accepting,
// and a connect to its full queue would wait for ever.
zo::Result<int> connect_socket(std::string const& path, std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds limit)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return zo::make_error(fmt::format("kde: the Wayland compositor's socket path is too long: {}", path));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return zo::make_error(fmt::format("kde: cannot make a socket: {}", std::strerror(errno)));
    while (::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN || std::chrono::steady_clock::now() >= deadline) {
            auto const why = errno == EAGAIN ? fmt::format("it accepted no connection within {} ms (it may be stopped)", limit.count())
                                             : std::string(std::strerror(errno));
            ::close(fd);
            return zo::make_error(fmt::format("kde: cannot connect to the Wayland compositor at {}: {}", path, why));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}

// Everything below is touched by the connection's thread only, except what `mutex` guards.
struct KwinConnection::State {
    struct Device {
        State* owner { nullptr };
        uint32_t global { 0 };
        kde_output_device_v2* proxy { nullptr };
        // What the events since the last `done` said, on top of what came before.
        KwinOutput pending;
        // Only a key into `modes`. It is looked up at `done`, so the mode's size and refresh may
        // arrive before or after the event that makes it current.
        kde_output_device_mode_v2* current_mode { nullptr };
        std::map<kde_output_device_mode_v2*, Mode> modes;
        // Set by the first `done` and not cleared again; until then publish() leaves the device
        // out.
        bool complete { false };
    };
    struct Stream {
        // Null until the posted request has run on the connection's thread.
        zkde_screencast_stream_unstable_v1* proxy { nullptr };
        std::optional<uint32_t> node;
        std::optional<std::string> failure;
        bool closed { false };
    };

    // Where the compositor listens, as asked: a socket name or path, or empty for WAYLAND_DISPLAY's.
    std::string asked;
    std::chrono::milliseconds answer_within { compositor_answer_limit };
    // Null while the compositor is away.
    wl_display* display { nullptr };
    wl_registry* registry { nullptr };
    kde_output_order_v1* order { nullptr };
    zkde_screencast_unstable_v1* screencast { nullptr };
    std::vector<std::unique_ptr<Device>> devices;
    std::vector<std::string> pending_order;
    std::vector<std::string> current_order;
    // While a connection made again reads what the compositor has: the watchers hear of the outputs
    // once, complete, and not device by device.
    bool gathering { false };

    mutable std::mutex mutex;
    std::condition_variable stream_changed;
    bool offers_output_devices { false };
    uint32_t screencast_version { 0 };
    KwinOutputs published;
    std::optional<std::string> lost;
    std::deque<std::function<void()>> tasks;
    std::map<uint64_t, Stream> streams;
    uint64_t next_stream { 1 };
    std::mutex watchers_mutex;
    std::map<uint64_t, std::function<void()>> watchers;
    uint64_t next_watcher { 1 };

    // Last, so that the loop ends before anything else of the state goes.
    std::unique_ptr<zo::os::PollThread> thread;

    ~State() { thread.reset(); }

    void post(std::function<void()> task)
    {
        {
            std::lock_guard lock(mutex);
            tasks.push_back(std::move(task));
        }
        thread->wake();
    }

    // Called with the watchers' lock held, so that a registration that goes waits for its watcher's
    // last call to end; watchers never take a registration themselves.
    void tell_watchers()
    {
        std::lock_guard lock(watchers_mutex);
        for (auto const& entry : watchers)
            entry.second();
    }

    enum class Tell : uint8_t { OnChange, Always };

    void publish(Tell tell = Tell::OnChange)
    {
        if (gathering)
            return;
        KwinOutputs now;
        for (auto const& device : devices) {
            if (device->complete)
                now.outputs.push_back(device->pending);
        }
        now.order = current_order;
        {
            std::lock_guard lock(mutex);
            if (now == published && tell == Tell::OnChange)
                return;
            published = std::move(now);
        }
        tell_watchers();
    }

    void publish_order()
    {
        current_order = pending_order;
        publish();
    }

    void destroy_device(Device& device)
    {
        for (auto const& mode : device.modes)
            kde_output_device_mode_v2_destroy(mode.first);
        kde_output_device_v2_destroy(device.proxy);
    }

    void remove_device(uint32_t global)
    {
        auto found = std::find_if(devices.begin(), devices.end(), [&](auto const& device) { return device->global == global; });
        if (found == devices.end())
            return;
        destroy_device(**found);
        devices.erase(found);
        publish();
    }

    void fail(std::string why)
    {
        {
            std::lock_guard lock(mutex);
            if (lost)
                return;
            lost = why;
            for (auto& entry : streams)
                entry.second.closed = true;
            stream_changed.notify_all();
        }
        zo::log::error(log_target, "{}; the hub keeps the displays it knew and connects again when KWin is back", why);
        tell_watchers();
    }

    void run_tasks()
    {
        std::deque<std::function<void()>> now;
        {
            std::lock_guard lock(mutex);
            now.swap(tasks);
        }
        for (auto& task : now)
            task();
    }

    std::string ended() const { return fmt::format("kde: KWin ended the connection: {}", std::strerror(wl_display_get_error(display))); }

    // Drops everything of the compositor's connection: the streams (KWin removes their outputs), the
    // bound globals and the connection itself. What was published stays.
    void detach()
    {
        // Whatever was read and not yet dispatched holds objects of its own (a device's new modes).
        wl_display_dispatch_pending(display);
        {
            std::lock_guard lock(mutex);
            for (auto& entry : streams) {
                if (auto* proxy = std::exchange(entry.second.proxy, nullptr)) {
                    delete static_cast<StreamContext*>(wl_proxy_get_user_data(reinterpret_cast<wl_proxy*>(proxy)));
                    zkde_screencast_stream_unstable_v1_close(proxy);
                }
                entry.second.closed = true;
            }
            stream_changed.notify_all();
            offers_output_devices = false;
            screencast_version = 0;
        }
        for (auto const& device : devices)
            destroy_device(*device);
        devices.clear();
        pending_order.clear();
        current_order.clear();
        if (order)
            kde_output_order_v1_destroy(std::exchange(order, nullptr));
        if (screencast)
            zkde_screencast_unstable_v1_destroy(std::exchange(screencast, nullptr));
        if (registry)
            wl_registry_destroy(std::exchange(registry, nullptr));
        wl_display_flush(display);
        wl_display_disconnect(std::exchange(display, nullptr));
    }

};

namespace {

// How often the connection knocks again while KWin is away.
constexpr std::chrono::milliseconds retry_every { 1000 };

}


namespace {

using State = KwinConnection::State;
using Device = State::Device;

// Device and mode listeners are both given the Device as their data, since on_mode() passes its
// own on.
Device& device_of(void* data) { return *static_cast<Device*>(data); }

void on_geometry(void* data, kde_output_device_v2*, int32_t x, int32_t y, int32_t, int32_t, int32_t, char const*, char const*, int32_t transform)
{
    auto& device = device_of(data);
    // The handlers fill `pending` alone, so readers never see a new position with an old size; the
    // values become visible together at `done`.
    device.pending.x = x;
    device.pending.y = y;
    device.pending.transform = transform;
}

void on_current_mode(void* data, kde_output_device_v2*, kde_output_device_mode_v2* mode) { device_of(data).current_mode = mode; }

void on_mode_size(void* data, kde_output_device_mode_v2* mode, int32_t width, int32_t height)
{
    auto& entry = device_of(data).modes[mode];
    entry.width = width;
    entry.height = height;
}
void on_mode_refresh(void* data, kde_output_device_mode_v2* mode, int32_t refresh) { device_of(data).modes[mode].refresh_mhz = refresh; }
void on_mode_preferred(void*, kde_output_device_mode_v2*) { }
void on_mode_removed(void* data, kde_output_device_mode_v2* mode)
{
    auto& device = device_of(data);
    device.modes.erase(mode);
    // Cleared because a later mode could be given the same address. Until KWin names another
    // current mode, a `done` publishes a size of 0 and display_facts() leaves the output out.
    if (device.current_mode == mode)
        device.current_mode = nullptr;
    kde_output_device_mode_v2_destroy(mode);
}
kde_output_device_mode_v2_listener const mode_listener {
    .size = on_mode_size,
    .refresh = on_mode_refresh,
    .preferred = on_mode_preferred,
    .removed = on_mode_removed,
};

void on_mode(void* data, kde_output_device_v2*, kde_output_device_mode_v2* mode)
{
    // Creates the entry with zeros, so that remove_device() finds and destroys the proxy even when
    // no size or refresh follows.
    device_of(data).modes[mode];
    // Attached within the event that brought the mode, as the mode's own events may already be
    // next in the queue and would be dropped without a listener.
    kde_output_device_mode_v2_add_listener(mode, &mode_listener, data);
}

void on_done(void* data, kde_output_device_v2*)
{
    auto& device = device_of(data);
    // Finds nothing when no current mode was named or the mode has been removed; size and refresh
    // are then 0.
    auto const mode = device.modes.find(device.current_mode);
    device.pending.mode_width = mode != device.modes.end() ? mode->second.width : 0;
    device.pending.mode_height = mode != device.modes.end() ? mode->second.height : 0;
    device.pending.refresh_mhz = mode != device.modes.end() ? mode->second.refresh_mhz : 0;
    device.complete = true;
    device.owner->publish();
}

// The protocol's number has 8 fractional bits: 320 / 256 gives a scale of 1.25.
void on_scale(void* data, kde_output_device_v2*, wl_fixed_t factor) { device_of(data).pending.scale = wl_fixed_to_double(factor); }

void on_edid(void* data, kde_output_device_v2*, char const* raw)
{
    gsize length = 0;
    // The EDID comes as base64 text. The decoded buffer belongs to this function, which copies
    // `length` bytes and then frees it.
    guchar* decoded = g_base64_decode(raw, &length);
    device_of(data).pending.edid.assign(decoded, decoded + length);
    g_free(decoded);
}

void on_enabled(void* data, kde_output_device_v2*, int32_t enabled) { device_of(data).pending.enabled = enabled != 0; }
// This and the other empty handlers have to exist: libwayland aborts the process when an event
// meets a null listener entry.
void on_uuid(void*, kde_output_device_v2*, char const*) { }
void on_serial_number(void*, kde_output_device_v2*, char const*) { }
void on_eisa_id(void*, kde_output_device_v2*, char const*) { }
void on_capabilities(void*, kde_output_device_v2*, uint32_t) { }
void on_overscan(void*, kde_output_device_v2*, uint32_t) { }
void on_vrr_policy(void*, kde_output_device_v2*, uint32_t) { }
void on_rgb_range(void*, kde_output_device_v2*, uint32_t) { }
void on_name(void* data, kde_output_device_v2*, char const* name) { device_of(data).pending.name = name; }

kde_output_device_v2_listener const device_listener {
    .geometry = on_geometry,
    .current_mode = on_current_mode,
    .mode = on_mode,
    .done = on_done,
    .scale = on_scale,
    .edid = on_edid,
    .enabled = on_enabled,
    .uuid = on_uuid,
    .serial_number = on_serial_number,
    .eisa_id = on_eisa_id,
    .capabilities = on_capabilities,
    .overscan = on_overscan,
    .vrr_policy = on_vrr_policy,
    .rgb_range = on_rgb_range,
    .name = on_name,
};

void on_order_output(void* data, kde_output_order_v1*, char const* name) { static_cast<State*>(data)->pending_order.push_back(name); }
void on_order_done(void* data, kde_output_order_v1*)
{
    auto* state = static_cast<State*>(data);
    // Published before it is cleared, so that the next round of names starts from an empty list.
    state->publish_order();
    state->pending_order.clear();
}
kde_output_order_v1_listener const order_listener { .output = on_order_output, .done = on_order_done };

void on_global(void* data, wl_registry* registry, uint32_t global, char const* interface, uint32_t version)
{
    auto* state = static_cast<State*>(data);
    if (std::strcmp(interface, kde_output_device_v2_interface.name) == 0) {
        auto device = std::make_unique<Device>();
        device->owner = state;
        device->global = global;
        // Bound no higher than the version spoken here, since a newer one could send events for
        // which device_listener has no entry.
        device->proxy = static_cast<kde_output_device_v2*>(
            wl_registry_bind(registry, global, &kde_output_device_v2_interface, std::min(version, output_device_version)));
        kde_output_device_v2_add_listener(device->proxy, &device_listener, device.get());
        state->devices.push_back(std::move(device));
        // Outputs may also appear while the connection's thread runs and others read the flag,
        // hence the lock. It stays set even when every output goes.
        std::lock_guard lock(state->mutex);
        state->offers_output_devices = true;
    } else if (std::strcmp(interface, kde_output_order_v1_interface.name) == 0 && !state->order) {
        state->order = static_cast<kde_output_order_v1*>(wl_registry_bind(registry, global, &kde_output_order_v1_interface, 1));
        kde_output_order_v1_add_listener(state->order, &order_listener, state);
    } else if (std::strcmp(interface, zkde_screencast_unstable_v1_interface.name) == 0 && !state->screencast) {
        // KWin at version 5 gives 3, at version 1 gives 1. This is the number that
        // screencast_version() returns.
        auto const bound = std::min(version, screencast_version_spoken);
        state->screencast = static_cast<zkde_screencast_unstable_v1*>(wl_registry_bind(registry, global, &zkde_screencast_unstable_v1_interface, bound));
        std::lock_guard lock(state->mutex);
        state->screencast_version = bound;
    }
}

void on_global_remove(void* data, wl_registry*, uint32_t global) { static_cast<State*>(data)->remove_device(global); }

wl_registry_listener const registry_listener { .global = on_global, .global_remove = on_global_remove };

void on_stream_closed(void* data, zkde_screencast_stream_unstable_v1*)
{
    // Only marks the stream. The proxy and this context are in use during the event and stay until
    // close_stream() or the destructor frees them.
    auto* context = static_cast<StreamContext*>(data);
    std::lock_guard lock(context->state->mutex);
    if (auto found = context->state->streams.find(context->handle); found != context->state->streams.end())
        found->second.closed = true;
    context->state->stream_changed.notify_all();
}
void on_stream_created(void* data, zkde_screencast_stream_unstable_v1*, uint32_t node)
{
    auto* context = static_cast<StreamContext*>(data);
    std::lock_guard lock(context->state->mutex);
    if (auto found = context->state->streams.find(context->handle); found != context->state->streams.end())
        found->second.node = node;
    context->state->stream_changed.notify_all();
}
void on_stream_failed(void* data, zkde_screencast_stream_unstable_v1*, char const* error)
{
    auto* context = static_cast<StreamContext*>(data);
    std::lock_guard lock(context->state->mutex);
    // A text is stored even when KWin sends none, because the waiting caller recognises a failure
    // by the optional being set.
    if (auto found = context->state->streams.find(context->handle); found != context->state->streams.end())
        found->second.failure = error && *error ? error : "no reason given";
    context->state->stream_changed.notify_all();
}
zkde_screencast_stream_unstable_v1_listener const stream_listener {
    .closed = on_stream_closed,
    .created = on_stream_created,
    .failed = on_stream_failed,
};

}

namespace {

// The connection's thread: it attaches to the compositor (against a deadline), serves it, and while
// KWin is away knocks again every second, or at once when woken. Losing KWin is a change of phase,
// never the end of the thread.
class KwinLoop final : public zo::os::PollThread::Loop {
public:
    KwinLoop(State& state, std::promise<std::optional<zo::Error>> attached)
        : m_state(state)
        , m_attached(std::move(attached))
    {
    }
    KwinLoop(KwinLoop const&) = delete;
    KwinLoop& operator=(KwinLoop const&) = delete;
    // The owner's stop can come between a prepared read and its wait. KWin removes the outputs of
    // the streams closed here, and of any left open, once the connection goes.
    ~KwinLoop() override
    {
        if (m_reading)
            wl_display_cancel_read(m_state.display);
        if (m_state.display)
            drop_connection();
    }

    zo::Result<void> open() override { return begin_attach(); }

    zo::Result<void> prepare(Round& round) override
    {
        if (m_phase == Phase::Away) {
            round.until = m_retry_at;
            return {};
        }
        if (auto why = prepare_read())
            return failed(std::move(*why));
        // A full socket waits for the next round; KWin reads on.
        if (wl_display_flush(m_state.display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(m_state.display);
            return failed(connection_lost(std::strerror(errno)));
        }
        if (m_phase == Phase::Attaching) {
            if (std::chrono::steady_clock::now() >= m_deadline) {
                wl_display_cancel_read(m_state.display);
                return failed(fmt::format("kde: the Wayland compositor at {} accepted the connection but did not answer within {} ms (it may be "
                                          "stopped, or not be a compositor)",
                    m_socket, m_state.answer_within.count()));
            }
            round.until = m_deadline;
        }
        m_reading = true;
        round.watched.push_back({ .fd = wl_display_get_fd(m_state.display), .events = POLLIN, .hang_up = zo::os::PollThread::HangUp::Ready });
        return {};
    }

    zo::Result<void> ready(Round const& round) override
    {
        bool const was_away = m_phase == Phase::Away;
        if (m_reading) {
            m_reading = false;
            if (round.watched.front().revents & (POLLIN | POLLERR | POLLHUP)) {
                if (wl_display_read_events(m_state.display) < 0)
                    return failed(connection_lost(std::strerror(errno)));
            } else {
                wl_display_cancel_read(m_state.display);
            }
            if (m_phase == Phase::Serving && wl_display_dispatch_pending(m_state.display) < 0)
                return failed(m_state.ended());
        }
        if (round.woken)
            m_state.run_tasks();
        if (was_away)
            knock_again();
        return {};
    }

    void lost(Lost const& why) override
    {
        auto const reason = why.cause == Lost::Cause::WaitFailed ? fmt::format("kde: cannot wait for KWin: {}", zo::os::os_error_display(why.error))
                                                                 : why.reason();
        if (m_first)
            attach_ended(zo::make_error(reason));
        else
            m_state.fail(reason);
    }

private:
    enum class Phase : uint8_t { Attaching, Serving, Away };

    // Connects to the compositor and asks for its globals; the rounds that follow read them and what
    // each bound one says of itself.
    zo::Result<void> begin_attach()
    {
        m_socket = ZO_TRY(socket_path(m_state.asked));
        m_deadline = std::chrono::steady_clock::now() + m_state.answer_within;
        auto const fd = ZO_TRY(connect_socket(m_socket, m_deadline, m_state.answer_within));
        m_state.display = wl_display_connect_to_fd(fd);
        if (!m_state.display)
            return zo::make_error(fmt::format("kde: cannot connect to the Wayland compositor at {}: {}", m_socket, std::strerror(errno)));
        m_state.registry = wl_display_get_registry(m_state.display);
        wl_registry_add_listener(m_state.registry, &registry_listener, &m_state);
        m_phase = Phase::Attaching;
        m_answers_wanted = 2;
        ask_for_answer();
        return {};
    }

    void ask_for_answer()
    {
        static wl_callback_listener const answered_listener { .done = [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; } };
        m_answered = false;
        m_callback = wl_display_sync(m_state.display);
        wl_callback_add_listener(m_callback, &answered_listener, &m_answered);
    }

    // Dispatches what was read until a read can be prepared, moving the attach on as the compositor
    // answers; the reason when the connection failed.
    std::optional<std::string> prepare_read()
    {
        while (true) {
            if (wl_display_dispatch_pending(m_state.display) < 0)
                return m_state.ended();
            if (m_phase == Phase::Attaching && m_answered) {
                wl_callback_destroy(std::exchange(m_callback, nullptr));
                if (--m_answers_wanted > 0)
                    ask_for_answer();
                else
                    attached();
            }
            if (wl_display_prepare_read(m_state.display) == 0)
                return std::nullopt;
        }
    }

    void attached()
    {
        m_phase = Phase::Serving;
        if (m_first) {
            attach_ended(std::nullopt);
            return;
        }
        m_state.gathering = false;
        {
            std::lock_guard lock(m_state.mutex);
            m_state.lost.reset();
        }
        zo::log::info(log_target, "kde: KWin answers again; its outputs are read afresh");
        m_state.publish(State::Tell::Always);
    }

    void knock_again()
    {
        m_state.gathering = true;
        if (auto begun = begin_attach(); !begun)
            (void)failed(begun.error().message);
    }

    std::string connection_lost(char const* why) const
    {
        if (m_phase == Phase::Attaching)
            return fmt::format("kde: the connection to the Wayland compositor at {} was lost: {}", m_socket, why);
        return fmt::format("kde: the connection to KWin was lost: {}", why);
    }

    // The connection went or never answered. Only the attach that connect waits for ends the thread,
    // with its reason; else the connection is away until a knock finds KWin again.
    zo::Result<void> failed(std::string why)
    {
        auto const phase = m_phase;
        if (phase == Phase::Serving)
            m_state.fail(why);
        if (m_state.display)
            drop_connection();
        m_phase = Phase::Away;
        m_retry_at = std::chrono::steady_clock::now() + retry_every;
        if (m_first)
            return zo::make_error(std::move(why));
        if (phase != Phase::Serving) {
            m_state.gathering = false;
            zo::log::debug(log_target, "KWin is not back yet: {}", why);
        }
        return {};
    }

    void drop_connection()
    {
        if (m_callback)
            wl_callback_destroy(std::exchange(m_callback, nullptr));
        m_state.detach();
    }

    void attach_ended(std::optional<zo::Error> error)
    {
        m_first = false;
        m_attached.set_value(std::move(error));
    }

    State& m_state;
    std::promise<std::optional<zo::Error>> m_attached;
    // The attach that connect waits for, until it ends.
    bool m_first { true };
    Phase m_phase { Phase::Attaching };
    std::string m_socket;
    std::chrono::steady_clock::time_point m_deadline;
    wl_callback* m_callback { nullptr };
    bool m_answered { false };
    int m_answers_wanted { 0 };
    // A read prepared in prepare, which ready reads or cancels.
    bool m_reading { false };
    std::chrono::steady_clock::time_point m_retry_at;
};

}

zo::Result<std::shared_ptr<KwinConnection>> KwinConnection::connect(std::string const& display_name, std::chrono::milliseconds answer_within)
{
    auto state = std::make_shared<State>();
    state->asked = display_name;
    state->answer_within = answer_within;
    std::promise<std::optional<zo::Error>> attached;
    auto answered = attached.get_future();
    zo::os::PollThread::Texts const texts {
        .cannot_make_wake = "kde: cannot make an event file",
        .cannot_start_thread = "kde: cannot start the thread of the KWin connection",
    };
    state->thread = ZO_TRY(zo::os::PollThread::start(std::make_unique<KwinLoop>(*state, std::move(attached)), texts));
    if (auto error = answered.get())
        return std::move(*error);
    return std::shared_ptr<KwinConnection>(new KwinConnection(std::move(state)));
}

KwinConnection::KwinConnection(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

KwinConnection::~KwinConnection()
{
    {
        std::lock_guard lock(m_state->watchers_mutex);
        m_state->watchers.clear();
    }
    // The loop detaches from KWin on its own thread as it ends.
    m_state->thread.reset();
}

void KwinConnection::reconnect_soon()
{
    if (lost())
        m_state->post([] { });
}

bool KwinConnection::offers_output_devices() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->offers_output_devices;
}

uint32_t KwinConnection::screencast_version() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->screencast_version;
}

// Returns a copy that later events do not alter. After the connection is lost this is still the
// last snapshot, so callers have to ask lost() as well.
KwinOutputs KwinConnection::outputs() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->published;
}

std::optional<std::string> KwinConnection::lost() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->lost;
}

Registration KwinConnection::watch(std::function<void()> on_change)
{
    std::lock_guard lock(m_state->watchers_mutex);
    auto const key = m_state->next_watcher++;
    m_state->watchers[key] = std::move(on_change);
    // The weak pointer lets a registration outlive the connection, and it then does nothing. A
    // watcher must not end a registration from within its own call: tell_watchers() already holds
    // this mutex, which cannot be locked twice by one thread.
    return Registration([state = std::weak_ptr(m_state), key] {
        if (auto alive = state.lock()) {
            std::lock_guard lock(alive->watchers_mutex);
            alive->watchers.erase(key);
        }
    });
}

zo::Result<VirtualOutputStream> KwinConnection::stream_virtual_output(
    std::string const& name, int32_t width, int32_t height, double scale, std::chrono::milliseconds wait)
{
    auto* state = m_state.get();
    uint64_t handle = 0;
    {
        std::lock_guard lock(state->mutex);
        if (state->lost)
            return zo::make_error(*state->lost);
        if (state->screencast_version < virtual_output_since)
            return zo::make_error("kde: KWin does not let the hub make virtual outputs");
        handle = state->next_stream++;
        state->streams[handle] = {};
    }
    state->post([state, handle, name, width, height, scale] {
        // KWin went after the request was made.
        if (!state->screencast) {
            std::lock_guard lock(state->mutex);
            state->streams[handle].closed = true;
            state->stream_changed.notify_all();
            return;
        }
        auto* proxy = zkde_screencast_unstable_v1_stream_virtual_output(
            state->screencast, name.c_str(), width, height, wl_fixed_from_double(scale), pointer_embedded);
        // Freed with the proxy, on this thread, so no event can find it gone.
        auto* context = new StreamContext { state, handle };
        zkde_screencast_stream_unstable_v1_add_listener(proxy, &stream_listener, context);
        std::lock_guard lock(state->mutex);
        state->streams[handle].proxy = proxy;
    });

    std::unique_lock lock(state->mutex);
    state->stream_changed.wait_for(lock, wait, [&] {
        auto const& stream = state->streams[handle];
        return stream.node || stream.failure || stream.closed;
    });
    auto const stream = state->streams[handle];
    lock.unlock();
    if (stream.node)
        return VirtualOutputStream { handle, *stream.node };
    close_stream(handle);
    if (stream.failure)
        return zo::make_error(fmt::format("kde: KWin refused the virtual output: {}", *stream.failure));
    if (auto why = lost())
        return zo::make_error(*why);
    if (stream.closed)
        return zo::make_error("kde: KWin closed the virtual output's stream before it started");
    return zo::make_error(fmt::format("kde: KWin gave the virtual output no PipeWire stream within {} ms", wait.count()));
}

void KwinConnection::close_stream(uint64_t handle)
{
    auto* state = m_state.get();
    state->post([state, handle] {
        zkde_screencast_stream_unstable_v1* proxy = nullptr;
        {
            std::lock_guard lock(state->mutex);
            auto found = state->streams.find(handle);
            // A handle that is unknown or already closed is ignored, so closing twice does nothing
            // more.
            if (found == state->streams.end())
                return;
            proxy = found->second.proxy;
            state->streams.erase(found);
        }
        if (proxy) {
            // No event can fall between erasing the entry and this, since events are dispatched on
            // this same thread.
            delete static_cast<StreamContext*>(wl_proxy_get_user_data(reinterpret_cast<wl_proxy*>(proxy)));
            zkde_screencast_stream_unstable_v1_close(proxy);
        }
    });
}

bool KwinConnection::stream_open(uint64_t handle) const
{
    std::lock_guard lock(m_state->mutex);
    auto found = m_state->streams.find(handle);
    // False for an unknown handle, for a stream that has been closed from either side, and for
    // every stream once the connection is lost.
    return found != m_state->streams.end() && !found->second.closed && !m_state->lost;
}

std::vector<DisplayFacts> display_facts(KwinOutputs const& state)
{
    std::vector<KwinOutput const*> enabled;
    for (auto const& output : state.outputs) {
        if (output.enabled && output.mode_width > 0 && output.mode_height > 0)
            enabled.push_back(&output);
    }
    std::string main;
    for (auto const& name : state.order) {
        if (std::any_of(enabled.begin(), enabled.end(), [&](auto const* output) { return output->name == name; })) {
            main = name;
            break;
        }
    }
    if (main.empty() && !enabled.empty())
        main = enabled.front()->name;

    std::vector<DisplayFacts> listed;
    for (auto const* output : enabled) {
        auto const connector = zo::linux_displays::x11_connector_name(output->name);
        auto const edid = zo::linux_displays::parse_edid(output->edid);
        double const scale = output->scale > 0 ? output->scale : 1;
        auto wide = static_cast<uint32_t>(std::lround(output->mode_width / scale));
        auto high = static_cast<uint32_t>(std::lround(output->mode_height / scale));
        if (output->transform % 2 == 1)
            std::swap(wide, high);
        DisplayFacts facts;
        facts.id = zo::linux_displays::kwin_display_id(output->name, output->edid);
        facts.origin_x = output->x;
        facts.origin_y = output->y;
        facts.points_wide = wide;
        facts.points_high = high;
        facts.screen = DisplayFacts::Screen { .scale_factor = scale, .localized_name = zo::linux_displays::friendly_name(edid, output->name) };
        facts.model_number = edid ? edid->product_code : 0;
        facts.uuid = zo::linux_displays::display_uuid(connector, edid);
        facts.rotation = static_cast<float>(90 * (output->transform % 4));
        facts.refresh_rate = static_cast<float>(output->refresh_mhz) / 1000.0f;
        facts.is_main = output->name == main;
        listed.push_back(std::move(facts));
    }
    return listed;
}

}
