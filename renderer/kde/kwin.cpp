#include <kde/kwin.hpp>

#include <wayland/stream_frames.hpp>
#include <wayland/wayland.hpp>

#include <linux_displays/kwin_ids.hpp>
#include <linux_media/pipewire_capture.hpp>
#include <linux_session/answer_limit.hpp>

#include <zo/log.hpp>

#include <fmt/format.h>
#include <glib.h>

#include <fake-input-client-protocol.h>
#include <kde-output-device-v2-client-protocol.h>
#include <wayland-client.h>
#include <zkde-screencast-unstable-v1-client-protocol.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace zo::renderer::kde {

namespace {

constexpr std::string_view log_target = "zo::renderer::kde";
using Clock = std::chrono::steady_clock;
// How soon a panel whose stream ended, or KWin itself, is tried again.
constexpr auto retry_interval = std::chrono::seconds(1);
constexpr uint32_t output_device_version = 2;
constexpr uint32_t wl_output_version = 4;
// pointer_motion_absolute came with version 3.
constexpr uint32_t fake_input_spoken = 4;
constexpr uint32_t absolute_motion_since = 3;
// The cursor beside the frames, never in them: the renderer draws it where the panel is.
constexpr uint32_t pointer_metadata = ZKDE_SCREENCAST_UNSTABLE_V1_POINTER_METADATA;

// An output as kde_output_device_v2 describes it: the hub's source for its id and place.
struct Device {
    uint32_t global { 0 };
    kde_output_device_v2* proxy { nullptr };
    std::function<void()>* changed { nullptr };
    std::string name;
    std::vector<uint8_t> edid;
    int32_t x { 0 };
    int32_t y { 0 };
    int32_t transform { 0 };
    double scale { 1 };
    bool enabled { true };
    kde_output_device_mode_v2* current_mode { nullptr };
    std::map<kde_output_device_mode_v2*, std::pair<int32_t, int32_t>> modes;
    bool complete { false };

    // In the compositor's logical space, as the hub lists it.
    std::optional<Rect> rect() const
    {
        auto const mode = modes.find(current_mode);
        if (!enabled || mode == modes.end() || mode->second.first <= 0 || mode->second.second <= 0)
            return std::nullopt;
        double const factor = scale > 0 ? scale : 1;
        auto wide = static_cast<uint32_t>(std::lround(mode->second.first / factor));
        auto high = static_cast<uint32_t>(std::lround(mode->second.second / factor));
        if (transform % 2 == 1)
            std::swap(wide, high);
        return Rect { x, y, wide, high };
    }
};

struct OutputProxy {
    uint32_t global { 0 };
    wl_output* proxy { nullptr };
    std::string name;
};

Device& device_of(void* data) { return *static_cast<Device*>(data); }

void on_mode_size(void* data, kde_output_device_mode_v2* mode, int32_t width, int32_t height) { device_of(data).modes[mode] = { width, height }; }
void on_mode_refresh(void*, kde_output_device_mode_v2*, int32_t) { }
void on_mode_preferred(void*, kde_output_device_mode_v2*) { }
void on_mode_removed(void* data, kde_output_device_mode_v2* mode)
{
    auto& device = device_of(data);
    device.modes.erase(mode);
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

kde_output_device_v2_listener const device_listener {
    .geometry = [](void* data, kde_output_device_v2*, int32_t x, int32_t y, int32_t, int32_t, int32_t, char const*, char const*, int32_t transform) {
        auto& device = device_of(data);
        device.x = x;
        device.y = y;
        device.transform = transform;
    },
    .current_mode = [](void* data, kde_output_device_v2*, kde_output_device_mode_v2* mode) { device_of(data).current_mode = mode; },
    .mode = [](void* data, kde_output_device_v2*, kde_output_device_mode_v2* mode) {
        device_of(data).modes[mode];
        kde_output_device_mode_v2_add_listener(mode, &mode_listener, data);
    },
    .done = [](void* data, kde_output_device_v2*) {
        auto& device = device_of(data);
        device.complete = true;
        if (device.changed && *device.changed)
            (*device.changed)();
    },
    .scale = [](void* data, kde_output_device_v2*, wl_fixed_t factor) { device_of(data).scale = wl_fixed_to_double(factor); },
    .edid = [](void* data, kde_output_device_v2*, char const* raw) {
        gsize length = 0;
        guchar* decoded = g_base64_decode(raw, &length);
        device_of(data).edid.assign(decoded, decoded + length);
        g_free(decoded);
    },
    .enabled = [](void* data, kde_output_device_v2*, int32_t enabled) { device_of(data).enabled = enabled != 0; },
    .uuid = [](void*, kde_output_device_v2*, char const*) { },
    .serial_number = [](void*, kde_output_device_v2*, char const*) { },
    .eisa_id = [](void*, kde_output_device_v2*, char const*) { },
    .capabilities = [](void*, kde_output_device_v2*, uint32_t) { },
    .overscan = [](void*, kde_output_device_v2*, uint32_t) { },
    .vrr_policy = [](void*, kde_output_device_v2*, uint32_t) { },
    .rgb_range = [](void*, kde_output_device_v2*, uint32_t) { },
    .name = [](void* data, kde_output_device_v2*, char const* name) { device_of(data).name = name; },
};

wl_output_listener const output_listener {
    .geometry = [](void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, char const*, char const*, int32_t) { },
    .mode = [](void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) { },
    .done = [](void*, wl_output*) { },
    .scale = [](void*, wl_output*, int32_t) { },
    .name = [](void* data, wl_output*, char const* name) { static_cast<OutputProxy*>(data)->name = name; },
    .description = [](void*, wl_output*, char const*) { },
};

// The globals of one connection to KWin that the renderer uses.
class Globals {
public:
    explicit Globals(wl_display* display)
        : m_display(display)
    {
        m_registry = wl_display_get_registry(display);
        wl_registry_add_listener(m_registry, &registry_listener, this);
    }

    ~Globals()
    {
        for (auto& device : m_devices)
            destroy(device);
        for (auto& output : m_outputs)
            wl_output_destroy(output.proxy);
        if (m_screencast)
            zkde_screencast_unstable_v1_destroy(m_screencast);
        if (m_fake_input)
            org_kde_kwin_fake_input_destroy(m_fake_input);
        wl_registry_destroy(m_registry);
    }

    Globals(Globals const&) = delete;
    Globals& operator=(Globals const&) = delete;

    std::list<Device> const& devices() const { return m_devices; }
    zkde_screencast_unstable_v1* screencast() const { return m_screencast; }
    org_kde_kwin_fake_input* fake_input() const { return m_fake_input; }
    uint32_t fake_input_version() const { return m_fake_input ? org_kde_kwin_fake_input_get_version(m_fake_input) : 0; }

    wl_output* output_named(std::string const& name) const
    {
        auto found = std::find_if(m_outputs.begin(), m_outputs.end(), [&](auto const& output) { return output.name == name; });
        return found != m_outputs.end() ? found->proxy : nullptr;
    }

    // The hub's ids of the outputs, by connector name.
    std::map<std::string, uint32_t> ids() const
    {
        std::map<std::string, uint32_t> known;
        for (auto const& device : m_devices) {
            if (device.complete && !device.name.empty())
                known[device.name] = zo::linux_displays::kwin_display_id(device.name, device.edid);
        }
        return known;
    }

    // Called when an output was described anew, came or went.
    std::function<void()> changed;

private:
    static void destroy(Device& device)
    {
        for (auto const& mode : device.modes)
            kde_output_device_mode_v2_destroy(mode.first);
        kde_output_device_v2_destroy(device.proxy);
    }

    static void on_global(void* data, wl_registry* registry, uint32_t global, char const* interface, uint32_t version)
    {
        auto* self = static_cast<Globals*>(data);
        if (std::strcmp(interface, kde_output_device_v2_interface.name) == 0) {
            auto& device = self->m_devices.emplace_back();
            device.global = global;
            device.changed = &self->changed;
            device.proxy = static_cast<kde_output_device_v2*>(wl_registry_bind(registry, global, &kde_output_device_v2_interface, std::min(version, output_device_version)));
            kde_output_device_v2_add_listener(device.proxy, &device_listener, &device);
        } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
            auto& output = self->m_outputs.emplace_back();
            output.global = global;
            output.proxy = static_cast<wl_output*>(wl_registry_bind(registry, global, &wl_output_interface, std::min(version, wl_output_version)));
            wl_output_add_listener(output.proxy, &output_listener, &output);
        } else if (std::strcmp(interface, zkde_screencast_unstable_v1_interface.name) == 0 && !self->m_screencast) {
            self->m_screencast = static_cast<zkde_screencast_unstable_v1*>(wl_registry_bind(registry, global, &zkde_screencast_unstable_v1_interface, 1));
        } else if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && !self->m_fake_input) {
            self->m_fake_input = static_cast<org_kde_kwin_fake_input*>(wl_registry_bind(registry, global, &org_kde_kwin_fake_input_interface, std::min(version, fake_input_spoken)));
        }
    }

    static void on_global_remove(void* data, wl_registry*, uint32_t global)
    {
        auto* self = static_cast<Globals*>(data);
        for (auto it = self->m_devices.begin(); it != self->m_devices.end(); ++it) {
            if (it->global == global) {
                destroy(*it);
                self->m_devices.erase(it);
                if (self->changed)
                    self->changed();
                return;
            }
        }
        for (auto it = self->m_outputs.begin(); it != self->m_outputs.end(); ++it) {
            if (it->global == global) {
                wl_output_destroy(it->proxy);
                self->m_outputs.erase(it);
                return;
            }
        }
    }

    static constexpr wl_registry_listener registry_listener { .global = on_global, .global_remove = on_global_remove };

    wl_display* m_display;
    wl_registry* m_registry { nullptr };
    std::list<Device> m_devices;
    std::list<OutputProxy> m_outputs;
    zkde_screencast_unstable_v1* m_screencast { nullptr };
    org_kde_kwin_fake_input* m_fake_input { nullptr };
};

struct Wanted {
    uint32_t id { 0 };
    std::string name;
    Rect rect;
    uint32_t fps { 60 };
    friend bool operator==(Wanted const&, Wanted const&) = default;
};

class KwinSession : public std::enable_shared_from_this<KwinSession> {
public:
    KwinSession(FrameExchange& exchange, DmaBufFrames& dma_bufs)
        : m_exchange(exchange)
        , m_dma_bufs(dma_bufs)
        , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }

    ~KwinSession() { ::close(m_wake); }

    void start()
    {
        m_thread = std::thread([self = shared_from_this()] { self->run(); });
    }

    void stop()
    {
        post([this] { m_stopping = true; });
        if (m_thread.joinable())
            m_thread.join();
    }

    void capture(std::vector<CaptureRequest> requests)
    {
        post([this, requests = std::move(requests)]() mutable {
            m_requests = std::move(requests);
            m_dirty = true;
        });
    }

    zo::Result<void> move_to(int32_t x, int32_t y)
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_pointer_error.empty())
                return zo::make_error(m_pointer_error);
        }
        // Not waited for: the drawing thread never waits on KWin.
        post([this, x, y] {
            if (m_globals && m_globals->fake_input_version() >= absolute_motion_since)
                org_kde_kwin_fake_input_pointer_motion_absolute(m_globals->fake_input(), wl_fixed_from_int(x), wl_fixed_from_int(y));
        });
        return {};
    }

private:
    struct Stream {
        Wanted wanted;
        KwinSession* owner { nullptr };
        zkde_screencast_stream_unstable_v1* proxy { nullptr };
        std::shared_ptr<wayland::StreamPicture> place;
        std::unique_ptr<zo::linux_media::PipeWireCapture> capture;
        uint64_t serial { 0 };
    };

    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        uint64_t const one = 1;
        [[maybe_unused]] auto const written = ::write(m_wake, &one, sizeof one);
    }

    // While KWin refuses or a monitor is away the worker tries again each second: the reason is said
    // once, until it changes or the panels are back.
    void tell(std::string why)
    {
        if (why == m_told)
            return;
        zo::log::error(log_target, "{}", why);
        m_told = std::move(why);
    }

    void run()
    {
        while (!m_stopping) {
            if (!m_display && (!m_retry || Clock::now() >= *m_retry))
                attach();
            if (m_display && (m_dirty || (m_retry && Clock::now() >= *m_retry))) {
                m_dirty = false;
                m_retry.reset();
                sync();
            }
            if (m_display)
                wl_display_flush(m_display);
            bool reading = m_display && wl_display_prepare_read(m_display) == 0;
            if (m_display && !reading) {
                if (wl_display_dispatch_pending(m_display) < 0)
                    lost();
                continue;
            }
            pollfd watch[2] { { m_wake, POLLIN, 0 }, { m_display ? wl_display_get_fd(m_display) : -1, POLLIN, 0 } };
            int timeout = -1;
            if (m_retry)
                timeout = static_cast<int>(std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(*m_retry - Clock::now()).count()));
            ::poll(watch, 2, timeout);
            if (reading) {
                if (watch[1].revents & POLLIN) {
                    if (wl_display_read_events(m_display) < 0 || wl_display_dispatch_pending(m_display) < 0)
                        lost();
                } else {
                    wl_display_cancel_read(m_display);
                    if (watch[1].revents & (POLLHUP | POLLERR))
                        lost();
                }
            }
            if (watch[0].revents & POLLIN) {
                uint64_t count = 0;
                [[maybe_unused]] auto const read = ::read(m_wake, &count, sizeof count);
            }
            std::deque<std::function<void()>> jobs;
            {
                std::lock_guard lock(m_mutex);
                jobs.swap(m_jobs);
            }
            for (auto& job : jobs)
                job();
        }
        detach();
    }

    void attach()
    {
        m_display = wl_display_connect(nullptr);
        if (!m_display) {
            tell("kde: KWin accepts no connection; the panels wait for it");
            m_retry = Clock::now() + retry_interval;
            return;
        }
        m_globals = std::make_unique<Globals>(m_display);
        m_globals->changed = [this] { m_dirty = true; };
        if (!wayland::roundtrip(m_display) || !wayland::roundtrip(m_display)) {
            tell(fmt::format("kde: KWin did not answer within {}; the panels wait for it", zo::linux_session::limit_text(zo::linux_session::answer_limit)));
            detach();
            m_retry = Clock::now() + retry_interval;
            return;
        }
        std::string pointer_error;
        if (!m_globals->fake_input())
            pointer_error = "kde: KWin grants the renderer no fake input, so the pointer cannot be moved";
        else if (m_globals->fake_input_version() < absolute_motion_since)
            pointer_error = fmt::format("kde: KWin's fake input is version {}, which cannot place the pointer", m_globals->fake_input_version());
        else
            org_kde_kwin_fake_input_authenticate(m_globals->fake_input(), "ZeloOrbyx AR space", "moves the pointer onto the desktop in view");
        {
            std::lock_guard lock(m_mutex);
            m_pointer_error = pointer_error;
        }
        if (!pointer_error.empty())
            zo::log::error(log_target, "{}", pointer_error);
        m_dirty = true;
    }

    void lost()
    {
        tell(fmt::format("kde: the connection to KWin ended ({}); the panels come back with it", std::strerror(wl_display_get_error(m_display))));
        for (auto const& stream : m_streams) {
            m_dma_bufs.forget(stream.wanted.id);
            m_exchange.blank(stream.wanted.id);
        }
        detach();
        m_retry = Clock::now() + retry_interval;
    }

    void detach()
    {
        close_streams();
        m_globals.reset();
        if (m_display)
            wl_display_disconnect(std::exchange(m_display, nullptr));
    }

    void close_stream(Stream& stream)
    {
        // The capture goes first, so that no handler runs once the stream is gone.
        stream.capture.reset();
        if (stream.proxy)
            zkde_screencast_stream_unstable_v1_close(std::exchange(stream.proxy, nullptr));
    }

    void close_streams()
    {
        for (auto& stream : m_streams)
            close_stream(stream);
        m_streams.clear();
    }

    std::vector<Wanted> wanted()
    {
        std::vector<Wanted> list;
        std::set<uint32_t> missing;
        auto const ids = m_globals->ids();
        for (auto const& request : m_requests) {
            Device const* found = nullptr;
            for (auto const& device : m_globals->devices()) {
                if (device.complete && device.rect() && ids.contains(device.name) && ids.at(device.name) == request.id)
                    found = &device;
            }
            for (auto const& device : m_globals->devices()) {
                if (!found && device.complete && device.rect() == request.rect)
                    found = &device;
            }
            if (!found) {
                missing.insert(request.id);
                if (!m_missing.contains(request.id))
                    zo::log::error(log_target, "panel {}: KWin lists no output at {},{} of {}x{}; it is shown when the output comes back", request.id,
                        request.rect.x, request.rect.y, request.rect.width, request.rect.height);
                continue;
            }
            list.push_back({ request.id, found->name, *found->rect(), static_cast<uint32_t>(std::lround(std::max(request.fps, 1.0))) });
        }
        m_missing = std::move(missing);
        return list;
    }

    void sync()
    {
        auto const list = wanted();
        // Streams no longer wanted as they are go; the others stay untouched.
        for (auto it = m_streams.begin(); it != m_streams.end();) {
            if (std::find(list.begin(), list.end(), it->wanted) == list.end()) {
                if (std::none_of(list.begin(), list.end(), [&](auto const& each) { return each.id == it->wanted.id; })) {
                    m_exchange.forget(it->wanted.id);
                    m_dma_bufs.forget(it->wanted.id);
                }
                close_stream(*it);
                it = m_streams.erase(it);
            } else {
                ++it;
            }
        }
        for (auto const& each : list) {
            if (std::any_of(m_streams.begin(), m_streams.end(), [&](auto const& stream) { return stream.wanted == each; }))
                continue;
            if (!m_globals->screencast()) {
                tell("kde: KWin grants the renderer no screencast global, so no desktop can be recorded");
                return;
            }
            wl_output* output = m_globals->output_named(each.name);
            if (!output) {
                tell(fmt::format("panel {}: KWin names no wl_output {}; it is tried again", each.id, each.name));
                m_retry = Clock::now() + retry_interval;
                continue;
            }
            auto& stream = m_streams.emplace_back();
            stream.wanted = each;
            stream.owner = this;
            stream.serial = ++m_serial;
            stream.place = std::make_shared<wayland::StreamPicture>();
            stream.place->rect = each.rect;
            stream.proxy = zkde_screencast_unstable_v1_stream_output(m_globals->screencast(), output, pointer_metadata);
            zkde_screencast_stream_unstable_v1_add_listener(stream.proxy, &stream_listener, &stream);
        }
        if (m_missing.size() > 0)
            m_retry = Clock::now() + 2 * retry_interval;
    }

    Stream* find(uint64_t serial)
    {
        auto found = std::find_if(m_streams.begin(), m_streams.end(), [&](auto const& stream) { return stream.serial == serial; });
        return found != m_streams.end() ? &*found : nullptr;
    }

    // The panel goes until its stream is back.
    void ended(uint64_t serial, std::string const& why)
    {
        auto* stream = find(serial);
        if (!stream)
            return;
        // A retry that fails while the panel is away (KWin cannot reach PipeWire yet, say) is the same
        // outage: the first reason stands until the panel is back.
        if (m_away.insert(stream->wanted.id).second)
            tell(fmt::format("panel {}: the stream of {} ended ({}); it is not shown until it comes back", stream->wanted.id, stream->wanted.name, why));
        m_dma_bufs.forget(stream->wanted.id);
        m_exchange.blank(stream->wanted.id);
        close_stream(*stream);
        m_streams.remove_if([&](auto const& each) { return each.serial == serial; });
        m_retry = Clock::now() + retry_interval;
    }

    void created(Stream& stream, uint32_t node)
    {
        std::weak_ptr<KwinSession> weak = weak_from_this();
        uint64_t const serial = stream.serial;
        auto handlers = wayland::publishing_handlers(m_exchange, m_dma_bufs, stream.wanted.id, stream.place, [weak, serial](std::string const& why) {
            if (auto self = weak.lock())
                self->post([self = self.get(), serial, why] { self->ended(serial, why); });
        });
        auto capture = zo::linux_media::PipeWireCapture::connect(node, { stream.wanted.fps, -1, wayland::offered_dma_bufs(m_dma_bufs) }, std::move(handlers));
        if (!capture) {
            ended(serial, fmt::format("its PipeWire node {} cannot be read: {}", node, capture.error().message));
            return;
        }
        stream.capture = std::move(*capture);
        zo::log::info(log_target, "panel {}: recording {} through PipeWire node {}", stream.wanted.id, stream.wanted.name, node);
        m_away.erase(stream.wanted.id);
        m_told.clear();
    }

    static constexpr zkde_screencast_stream_unstable_v1_listener stream_listener {
        .closed = [](void* data, zkde_screencast_stream_unstable_v1*) {
            auto* stream = static_cast<Stream*>(data);
            stream->owner->ended(stream->serial, "KWin closed it");
        },
        .created = [](void* data, zkde_screencast_stream_unstable_v1*, uint32_t node) {
            auto* stream = static_cast<Stream*>(data);
            stream->owner->created(*stream, node);
        },
        .failed = [](void* data, zkde_screencast_stream_unstable_v1*, char const* error) {
            auto* stream = static_cast<Stream*>(data);
            stream->owner->ended(stream->serial, fmt::format("KWin: {}", error && *error ? error : "no reason given"));
        },
    };

    FrameExchange& m_exchange;
    DmaBufFrames& m_dma_bufs;
    int m_wake { -1 };
    std::thread m_thread;

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_jobs;
    std::string m_pointer_error { "kde: the pointer moves once KWin answered" };

    // The worker's own.
    bool m_stopping { false };
    bool m_dirty { false };
    std::vector<CaptureRequest> m_requests;
    wl_display* m_display { nullptr };
    std::unique_ptr<Globals> m_globals;
    std::list<Stream> m_streams;
    uint64_t m_serial { 0 };
    std::set<uint32_t> m_missing;
    // Panels whose stream ended and has not been recorded since.
    std::set<uint32_t> m_away;
    std::optional<Clock::time_point> m_retry;
    std::string m_told;
};

class KwinCapture final : public CaptureSource {
public:
    explicit KwinCapture(std::shared_ptr<KwinSession> session)
        : m_session(std::move(session))
    {
    }
    ~KwinCapture() override { m_session->stop(); }
    std::string name() const override { return "KWin's screencast global through PipeWire, the cursor as metadata"; }
    void capture(std::vector<CaptureRequest> requests) override { m_session->capture(std::move(requests)); }

private:
    std::shared_ptr<KwinSession> m_session;
};

class KwinPointer final : public PointerMover {
public:
    explicit KwinPointer(std::shared_ptr<KwinSession> session)
        : m_session(std::move(session))
    {
    }
    std::string name() const override { return "KWin's fake input"; }
    zo::Result<void> move_to(int32_t x, int32_t y) override { return m_session->move_to(x, y); }

private:
    std::shared_ptr<KwinSession> m_session;
};

}

zo::Result<std::map<std::string, uint32_t>> read_kwin_output_ids()
{
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return zo::make_error("kde: KWin accepts no connection");
    std::optional<Globals> globals;
    globals.emplace(display);
    bool const answered = wayland::roundtrip(display) && wayland::roundtrip(display);
    auto ids = globals->ids();
    globals.reset();
    wl_display_disconnect(display);
    if (!answered)
        return zo::make_error(fmt::format("kde: KWin did not describe its outputs within {}", zo::linux_session::limit_text(zo::linux_session::answer_limit)));
    return ids;
}

KwinSystems open_kwin_systems(FrameExchange& exchange, DmaBufFrames& dma_bufs)
{
    auto session = std::make_shared<KwinSession>(exchange, dma_bufs);
    session->start();
    return { std::make_unique<KwinCapture>(session), std::make_unique<KwinPointer>(session) };
}

}
