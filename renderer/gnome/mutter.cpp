#include <gnome/mutter.hpp>

#include <linux_displays/mutter_ids.hpp>
#include <linux_media/pipewire_capture.hpp>
#include <linux_media/pipewire_consumer.hpp>
#include <link/link.hpp>
#include <wayland/stream_frames.hpp>

#include <zo/log.hpp>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace zo::renderer::gnome {

namespace {

constexpr std::string_view log_target = "zo::renderer::gnome";
using Clock = std::chrono::steady_clock;
constexpr auto bus_wait = std::chrono::seconds(5);
// How soon a panel whose stream ended is tried again.
constexpr auto retry_interval = std::chrono::seconds(1);

constexpr char const* display_config = "org.gnome.Mutter.DisplayConfig";
constexpr char const* display_config_path = "/org/gnome/Mutter/DisplayConfig";
constexpr char const* screen_cast = "org.gnome.Mutter.ScreenCast";
constexpr char const* screen_cast_path = "/org/gnome/Mutter/ScreenCast";
constexpr char const* remote_desktop = "org.gnome.Mutter.RemoteDesktop";
constexpr char const* remote_desktop_path = "/org/gnome/Mutter/RemoteDesktop";
constexpr char const* remote_session = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr char const* cast_session = "org.gnome.Mutter.ScreenCast.Session";
constexpr char const* cast_stream = "org.gnome.Mutter.ScreenCast.Stream";
constexpr char const* current_state_type = "(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})";
// Mutter's cursor modes: 0 leaves the cursor out, 2 sends it as metadata beside the frames.
//
// Each panel's pictures come on a stream without the cursor, and the pointer on a second stream of
// the same monitor whose pictures are never read. Mutter 43 sends a stream with cursor metadata a
// buffer of the cursor alone at every frame of any monitor that has nothing to paint on the
// stream's own, moved or not; each one starts Mutter's interval between a stream's frames again,
// so the picture painted right after it is dropped, and Mutter's one later try is often dropped
// the same way. A stream without the cursor gets every picture.
constexpr uint32_t cursor_hidden = 0;
constexpr uint32_t cursor_metadata = 2;

zo::Result<std::string> owner_of(SessionBus& bus, char const* name)
{
    auto const reply = ZO_TRY(bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name), "(s)", bus_wait));
    char const* owner = nullptr;
    g_variant_get(reply.get(), "(&s)", &owner);
    return std::string(owner);
}

struct Wanted {
    uint32_t id { 0 };
    std::string connector;
    Rect rect;
    uint32_t fps { 60 };
    friend bool operator==(Wanted const&, Wanted const&) = default;
};

// What the pointer mover needs of a stream, shared with the frame handlers.
struct StreamPlace : wayland::StreamPicture {
    std::string path;
};

class MutterSession : public std::enable_shared_from_this<MutterSession> {
public:
    MutterSession(std::shared_ptr<SessionBus> bus, FrameExchange& exchange, DmaBufFrames& dma_bufs, std::function<void(int, std::string)> finish)
        : m_bus(std::move(bus))
        , m_exchange(exchange)
        , m_dma_bufs(dma_bufs)
        , m_finish(std::move(finish))
    {
    }

    void start()
    {
        m_thread = std::thread([self = shared_from_this()] { self->run(); });
    }

    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    void capture(std::vector<CaptureRequest> requests)
    {
        {
            std::lock_guard lock(m_mutex);
            m_requests = std::move(requests);
            m_dirty = true;
        }
        m_changed.notify_all();
    }

    zo::Result<void> move_to(int32_t x, int32_t y)
    {
        std::lock_guard lock(m_places_mutex);
        for (auto const& place : m_places) {
            if (!place->rect.contains(x, y))
                continue;
            uint32_t const width = place->width.load();
            uint32_t const height = place->height.load();
            double const sx = width ? static_cast<double>(width) / place->rect.width : 1.0;
            double const sy = height ? static_cast<double>(height) / place->rect.height : 1.0;
            // Not waited for: the drawing thread never waits on the bus. A refusal is logged.
            m_bus->call_async(remote_desktop, m_remote_path, remote_session, "NotifyPointerMotionAbsolute",
                g_variant_new("(sdd)", place->path.c_str(), (x - place->rect.x) * sx, (y - place->rect.y) * sy), nullptr, [](zo::Result<zo::linux_session::Variant> reply) {
                    if (!reply)
                        zo::log::error(log_target, "gnome: Mutter did not move the pointer: {}", reply.error().message);
                });
            return {};
        }
        return zo::make_error(fmt::format("gnome: the pointer cannot go to {},{}: no desktop recorded there moves it", x, y));
    }

private:
    struct Stream {
        Wanted wanted;
        std::shared_ptr<StreamPlace> place;
        std::unique_ptr<zo::linux_media::PipeWireCapture> capture;
        Registration added;
        // The stream of the same monitor that carries the pointer.
        std::string pointer_path;
        std::unique_ptr<zo::linux_media::PipeWireCapture> pointer;
        Registration pointer_added;
    };

    struct Event {
        enum class Kind { NodeAdded, StreamEnded, SessionClosed } kind;
        uint64_t generation { 0 };
        std::string path;
        uint32_t node { 0 };
        std::string why;
    };

    // While Mutter or PipeWire is away the worker tries again each second: the reason is said once,
    // until it changes or the panels are back.
    void tell(std::string why)
    {
        if (why == m_told)
            return;
        zo::log::error(log_target, "{}", why);
        m_told = std::move(why);
    }

    void post(Event event)
    {
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back(std::move(event));
        }
        m_changed.notify_all();
    }

    void run()
    {
        for (;;) {
            std::deque<Event> events;
            bool dirty = false;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait_until(lock, m_retry.value_or(Clock::time_point::max()),
                    [&] { return m_stopping || m_dirty || !m_events.empty() || (m_retry && Clock::now() >= *m_retry); });
                if (m_stopping)
                    break;
                events.swap(m_events);
                dirty = std::exchange(m_dirty, false);
            }
            for (auto& event : events)
                handle(event);
            if (dirty || (m_retry && Clock::now() >= *m_retry)) {
                m_retry.reset();
                sync();
            }
        }
        end_session();
    }

    void handle(Event const& event)
    {
        if (event.generation != m_generation)
            return;
        switch (event.kind) {
        case Event::Kind::NodeAdded:
            for (auto& stream : m_streams) {
                if (stream.place->path == event.path && !stream.capture)
                    connect(stream, event.node);
                else if (stream.pointer_path == event.path && !stream.pointer)
                    connect_pointer(stream, event.node);
            }
            break;
        case Event::Kind::StreamEnded:
            for (auto const& stream : m_streams) {
                if (stream.place->path == event.path || stream.pointer_path == event.path)
                    tell(fmt::format("panel {}: the stream of {} ended ({}); it is not shown until it comes back", stream.wanted.id, stream.wanted.connector, event.why));
            }
            broken();
            break;
        case Event::Kind::SessionClosed:
            closed();
            break;
        }
    }

    // Mutter closes the session for a user who stops the sharing in GNOME Shell, and also when a
    // recorded monitor goes or PipeWire fails: only the first ends the AR space.
    void closed()
    {
        auto const monitors = read_mutter_monitors(*m_bus);
        bool const pipewire = zo::linux_media::PipeWireConsumer::check_daemon().ok();
        bool monitor_gone = !monitors;
        if (monitors) {
            for (auto const& stream : m_streams) {
                monitor_gone = monitor_gone
                    || std::none_of(monitors->begin(), monitors->end(), [&](auto const& monitor) { return monitor.connector == stream.wanted.connector; });
            }
        }
        if (pipewire && !monitor_gone && !m_streams.empty()) {
            m_finish(status_unavailable, "the screen sharing was stopped in GNOME Shell, which ends the AR space");
            return;
        }
        tell(fmt::format("Mutter ended the screen cast ({}); the panels come back when it can record them again",
            !pipewire ? "PipeWire is not running" : !monitors ? monitors.error().message : "a recorded monitor went"));
        broken();
    }

    // The panels go until their streams are back.
    void broken()
    {
        for (auto const& stream : m_streams) {
            m_dma_bufs.forget(stream.wanted.id);
            m_exchange.blank(stream.wanted.id);
        }
        end_session();
        m_shown.clear();
        m_retry = Clock::now() + retry_interval;
    }

    void connect(Stream& stream, uint32_t node)
    {
        std::weak_ptr<MutterSession> weak = weak_from_this();
        uint64_t const generation = m_generation;
        std::string const path = stream.place->path;
        auto handlers = wayland::publishing_handlers(m_exchange, m_dma_bufs, stream.wanted.id, stream.place, [weak, generation, path](std::string const& why) {
            if (auto self = weak.lock())
                self->post({ Event::Kind::StreamEnded, generation, path, 0, why });
        });
        handlers.cursor = nullptr;
        auto capture = zo::linux_media::PipeWireCapture::connect(node, { stream.wanted.fps, -1, wayland::offered_dma_bufs(m_dma_bufs) }, std::move(handlers));
        if (!capture) {
            zo::log::error(log_target, "panel {}: the stream of {} cannot be read: {}", stream.wanted.id, stream.wanted.connector, capture.error().message);
            broken();
            return;
        }
        stream.capture = std::move(*capture);
        zo::log::info(log_target, "panel {}: recording {} through PipeWire node {}", stream.wanted.id, stream.wanted.connector, node);
        m_told.clear();
    }

    // Its frames are given back unread; a pointer that cannot be followed leaves the panel shown.
    void connect_pointer(Stream& stream, uint32_t node)
    {
        std::weak_ptr<MutterSession> weak = weak_from_this();
        uint64_t const generation = m_generation;
        std::string const path = stream.pointer_path;
        auto handlers = wayland::publishing_handlers(m_exchange, m_dma_bufs, stream.wanted.id, stream.place, [weak, generation, path](std::string const& why) {
            if (auto self = weak.lock())
                self->post({ Event::Kind::StreamEnded, generation, path, 0, why });
        });
        handlers.frame = nullptr;
        // Mutter copies every picture into this stream as well; as DMA-BUFs that is a blit on the GPU.
        auto capture = zo::linux_media::PipeWireCapture::connect(node, { stream.wanted.fps, -1, wayland::offered_dma_bufs(m_dma_bufs) }, std::move(handlers));
        if (!capture) {
            zo::log::error(log_target, "panel {}: the pointer on {} cannot be followed: {}", stream.wanted.id, stream.wanted.connector, capture.error().message);
            return;
        }
        stream.pointer = std::move(*capture);
    }

    std::vector<Wanted> wanted(std::vector<CaptureRequest> const& requests, std::vector<MutterMonitor> const& monitors)
    {
        std::vector<Wanted> list;
        std::set<uint32_t> missing;
        for (auto const& request : requests) {
            auto found = std::find_if(monitors.begin(), monitors.end(), [&](auto const& monitor) { return monitor.id == request.id; });
            if (found == monitors.end())
                found = std::find_if(monitors.begin(), monitors.end(), [&](auto const& monitor) { return monitor.rect == request.rect; });
            if (found == monitors.end()) {
                missing.insert(request.id);
                if (!m_missing.contains(request.id))
                    zo::log::error(log_target, "panel {}: Mutter lists no monitor at {},{} of {}x{}; it is shown when the monitor comes back", request.id,
                        request.rect.x, request.rect.y, request.rect.width, request.rect.height);
                continue;
            }
            list.push_back({ request.id, found->connector, found->rect, static_cast<uint32_t>(std::lround(std::max(request.fps, 1.0))) });
        }
        if (!missing.empty())
            m_retry = Clock::now() + 2 * retry_interval;
        m_missing = std::move(missing);
        return list;
    }

    void sync()
    {
        std::vector<CaptureRequest> requests;
        {
            std::lock_guard lock(m_mutex);
            requests = m_requests;
        }
        auto monitors = read_mutter_monitors(*m_bus);
        if (!monitors) {
            tell(fmt::format("{}; the panels wait for it", monitors.error().message));
            m_retry = Clock::now() + 2 * retry_interval;
            return;
        }
        auto list = wanted(requests, *monitors);
        if (list == m_shown && !m_remote_path.empty())
            return;
        std::set<uint32_t> kept;
        for (auto const& each : list)
            kept.insert(each.id);
        for (auto const& stream : m_streams) {
            if (!kept.contains(stream.wanted.id)) {
                m_exchange.forget(stream.wanted.id);
                m_dma_bufs.forget(stream.wanted.id);
            }
        }
        end_session();
        m_shown = list;
        if (list.empty())
            return;
        if (auto started = start_session(list); !started) {
            tell(started.error().message);
            end_session();
            m_shown.clear();
            m_retry = Clock::now() + 2 * retry_interval;
        }
    }

    zo::Result<void> start_session(std::vector<Wanted> const& list)
    {
        ++m_generation;
        uint64_t const generation = m_generation;
        std::weak_ptr<MutterSession> weak = weak_from_this();
        auto remote = m_bus->call(remote_desktop, remote_desktop_path, remote_desktop, "CreateSession", nullptr, "(o)", bus_wait);
        if (!remote)
            return zo::make_error(fmt::format("gnome: Mutter made no RemoteDesktop session: {}", remote.error().message));
        char const* remote_path = nullptr;
        g_variant_get(remote->get(), "(&o)", &remote_path);
        {
            std::lock_guard lock(m_places_mutex);
            m_remote_path = remote_path;
        }
        m_closed = m_bus->subscribe(remote_desktop, remote_session, "Closed", m_remote_path, [weak, generation](GVariant*) {
            if (auto self = weak.lock())
                self->post({ Event::Kind::SessionClosed, generation, {}, 0, {} });
        });
        auto id = m_bus->call(remote_desktop, m_remote_path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", remote_session, "SessionId"), "(v)", bus_wait);
        if (!id)
            return zo::make_error(fmt::format("gnome: the RemoteDesktop session has no id: {}", id.error().message));
        GVariant* boxed = nullptr;
        g_variant_get(id->get(), "(v)", &boxed);
        std::string const session_id = g_variant_get_string(boxed, nullptr);
        g_variant_unref(boxed);

        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "remote-desktop-session-id", g_variant_new_string(session_id.c_str()));
        auto cast = m_bus->call(screen_cast, screen_cast_path, screen_cast, "CreateSession", g_variant_new("(a{sv})", &properties), "(o)", bus_wait);
        if (!cast)
            return zo::make_error(fmt::format("gnome: Mutter made no ScreenCast session: {}", cast.error().message));

        char const* cast_path = nullptr;
        g_variant_get(cast->get(), "(&o)", &cast_path);
        std::string const cast_session_path = cast_path;
        std::vector<std::shared_ptr<StreamPlace>> places;
        auto record = [&](std::string const& connector, uint32_t cursor_mode) -> zo::Result<std::string> {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&options, "{sv}", "cursor-mode", g_variant_new_uint32(cursor_mode));
            auto const recorded = ZO_TRY(m_bus->call(screen_cast, cast_session_path, cast_session, "RecordMonitor",
                g_variant_new("(sa{sv})", connector.c_str(), &options), "(o)", bus_wait));
            char const* stream_path = nullptr;
            g_variant_get(recorded.get(), "(&o)", &stream_path);
            return std::string(stream_path);
        };
        auto subscribe = [&](std::string const& path) {
            return m_bus->subscribe(screen_cast, cast_stream, "PipeWireStreamAdded", path, [weak, generation, path](GVariant* parameters) {
                uint32_t node = 0;
                g_variant_get(parameters, "(u)", &node);
                if (auto self = weak.lock())
                    self->post({ Event::Kind::NodeAdded, generation, path, node, {} });
            });
        };
        for (auto const& each : list) {
            auto recorded = record(each.connector, cursor_hidden);
            if (!recorded) {
                zo::log::error(log_target, "panel {}: Mutter does not record {}: {}", each.id, each.connector, recorded.error().message);
                continue;
            }
            Stream stream;
            stream.wanted = each;
            stream.place = std::make_shared<StreamPlace>();
            stream.place->path = *recorded;
            stream.place->rect = each.rect;
            stream.added = subscribe(*recorded);
            if (auto pointer = record(each.connector, cursor_metadata)) {
                stream.pointer_path = *pointer;
                stream.pointer_added = subscribe(*pointer);
            } else {
                zo::log::error(log_target, "panel {}: Mutter does not record the pointer on {}: {}", each.id, each.connector, pointer.error().message);
            }
            places.push_back(stream.place);
            m_streams.push_back(std::move(stream));
        }
        if (m_streams.empty())
            return zo::make_error("gnome: Mutter records none of the panels' monitors");
        auto started = m_bus->call(remote_desktop, m_remote_path, remote_session, "Start", nullptr, nullptr, bus_wait);
        if (!started)
            return zo::make_error(fmt::format("gnome: Mutter did not start the screen cast: {}", started.error().message));
        std::lock_guard lock(m_places_mutex);
        m_places = std::move(places);
        return {};
    }

    void end_session()
    {
        {
            std::lock_guard lock(m_places_mutex);
            m_places.clear();
        }
        // The captures go first, outside any lock their handlers take.
        m_streams.clear();
        m_closed = {};
        ++m_generation;
        if (!m_remote_path.empty())
            m_bus->send(remote_desktop, m_remote_path, remote_session, "Stop", nullptr);
        std::lock_guard lock(m_places_mutex);
        m_remote_path.clear();
    }

    std::shared_ptr<SessionBus> m_bus;
    FrameExchange& m_exchange;
    DmaBufFrames& m_dma_bufs;
    std::function<void(int, std::string)> m_finish;
    std::thread m_thread;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopping { false };
    bool m_dirty { false };
    std::vector<CaptureRequest> m_requests;
    std::deque<Event> m_events;

    // The worker's own.
    uint64_t m_generation { 0 };
    std::vector<Stream> m_streams;
    std::vector<Wanted> m_shown;
    std::set<uint32_t> m_missing;
    std::optional<Clock::time_point> m_retry;
    Registration m_closed;
    std::string m_told;

    // Shared with the pointer mover.
    std::mutex m_places_mutex;
    std::string m_remote_path;
    std::vector<std::shared_ptr<StreamPlace>> m_places;
};

class MutterCapture final : public CaptureSource {
public:
    explicit MutterCapture(std::shared_ptr<MutterSession> session)
        : m_session(std::move(session))
    {
    }
    ~MutterCapture() override { m_session->stop(); }
    std::string name() const override { return "GNOME's ScreenCast through PipeWire, the pointer as metadata on a stream of its own"; }
    void capture(std::vector<CaptureRequest> requests) override { m_session->capture(std::move(requests)); }

private:
    std::shared_ptr<MutterSession> m_session;
};

class MutterPointer final : public PointerMover {
public:
    explicit MutterPointer(std::shared_ptr<MutterSession> session)
        : m_session(std::move(session))
    {
    }
    std::string name() const override { return "GNOME's RemoteDesktop, joined to the screen cast"; }
    zo::Result<void> move_to(int32_t x, int32_t y) override { return m_session->move_to(x, y); }

private:
    std::shared_ptr<MutterSession> m_session;
};

}

std::vector<MutterMonitor> mutter_monitors(GVariant* state, std::string const& instance)
{
    struct Physical {
        std::string connector, vendor, product, serial;
        int32_t width { 0 };
        int32_t height { 0 };
        bool current { false };
    };
    std::vector<Physical> physicals;
    GVariantIter* monitors = nullptr;
    GVariantIter* logicals = nullptr;
    GVariant* properties = nullptr;
    uint32_t serial = 0;
    g_variant_get(state, "(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})@a{sv})", &serial, &monitors, &logicals, &properties);
    char const* strings[4] = {};
    GVariantIter* modes = nullptr;
    GVariant* monitor_properties = nullptr;
    while (g_variant_iter_next(monitors, "((&s&s&s&s)a(siiddada{sv})@a{sv})", &strings[0], &strings[1], &strings[2], &strings[3], &modes, &monitor_properties)) {
        Physical physical { strings[0], strings[1], strings[2], strings[3] };
        char const* mode_id = nullptr;
        int32_t width = 0;
        int32_t height = 0;
        double rate = 0;
        double preferred = 0;
        GVariant* scales = nullptr;
        GVariant* mode_properties = nullptr;
        while (g_variant_iter_next(modes, "(&siidd@ad@a{sv})", &mode_id, &width, &height, &rate, &preferred, &scales, &mode_properties)) {
            gboolean current = FALSE;
            if (g_variant_lookup(mode_properties, "is-current", "b", &current) && current) {
                physical.width = width;
                physical.height = height;
                physical.current = true;
            }
            g_variant_unref(scales);
            g_variant_unref(mode_properties);
        }
        g_variant_iter_free(modes);
        g_variant_unref(monitor_properties);
        physicals.push_back(std::move(physical));
    }
    g_variant_iter_free(monitors);
    uint32_t layout_mode = 1;
    g_variant_lookup(properties, "layout-mode", "u", &layout_mode);
    g_variant_unref(properties);

    std::vector<MutterMonitor> listed;
    std::set<uint32_t> taken;
    int32_t x = 0;
    int32_t y = 0;
    double scale = 1;
    uint32_t transform = 0;
    gboolean primary = FALSE;
    GVariant* shown = nullptr;
    GVariant* logical_properties = nullptr;
    while (g_variant_iter_next(logicals, "(iidub@a(ssss)@a{sv})", &x, &y, &scale, &transform, &primary, &shown, &logical_properties)) {
        char const* connector = nullptr;
        if (g_variant_n_children(shown) > 0) {
            GVariant* first = g_variant_get_child_value(shown, 0);
            g_variant_get(first, "(&s&s&s&s)", &connector, &strings[1], &strings[2], &strings[3]);
            std::string const name = connector;
            g_variant_unref(first);
            auto const physical = std::find_if(physicals.begin(), physicals.end(), [&](auto const& each) { return each.connector == name; });
            if (physical != physicals.end() && physical->current) {
                // Positions are logical pixels in the logical layout, the monitors' own in the physical one.
                double const factor = std::isfinite(scale) && scale > 0 ? scale : 1.0;
                double const position_factor = layout_mode == 2 ? factor : 1.0;
                bool const sideways = transform % 2 == 1;
                MutterMonitor monitor;
                monitor.connector = name;
                monitor.id = zo::linux_displays::mutter_display_id(physical->connector, physical->vendor, physical->product, physical->serial, instance);
                while (taken.contains(monitor.id) || monitor.id == 0)
                    ++monitor.id;
                taken.insert(monitor.id);
                monitor.rect = { static_cast<int32_t>(std::lround(x / position_factor)), static_cast<int32_t>(std::lround(y / position_factor)),
                    static_cast<uint32_t>(std::lround((sideways ? physical->height : physical->width) / factor)),
                    static_cast<uint32_t>(std::lround((sideways ? physical->width : physical->height) / factor)) };
                listed.push_back(std::move(monitor));
            }
        }
        g_variant_unref(shown);
        g_variant_unref(logical_properties);
    }
    g_variant_iter_free(logicals);
    return listed;
}

zo::Result<std::vector<MutterMonitor>> read_mutter_monitors(SessionBus& bus)
{
    auto reply = bus.call(display_config, display_config_path, display_config, "GetCurrentState", nullptr, current_state_type, bus_wait);
    if (!reply)
        return zo::make_error(fmt::format("gnome: Mutter's DisplayConfig did not answer: {}", reply.error().message));
    auto owner = owner_of(bus, display_config);
    if (!owner)
        return zo::make_error(fmt::format("gnome: Mutter's DisplayConfig has no owner: {}", owner.error().message));
    return mutter_monitors(reply->get(), *owner);
}

bool offers_remote_desktop(SessionBus& bus) { return bus.has_owner(screen_cast) && bus.has_owner(remote_desktop) && bus.has_owner(display_config); }

MutterSystems open_mutter_systems(std::shared_ptr<SessionBus> bus, FrameExchange& exchange, DmaBufFrames& dma_bufs, std::function<void(int, std::string)> finish)
{
    auto session = std::make_shared<MutterSession>(std::move(bus), exchange, dma_bufs, std::move(finish));
    session->start();
    return { std::make_unique<MutterCapture>(session), std::make_unique<MutterPointer>(session) };
}

}
