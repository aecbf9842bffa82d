#include <portal/portal.hpp>
#include <portal/streams.hpp>

#include <linux_media/pipewire_capture.hpp>
#include <wayland/stream_frames.hpp>

#include <zo/log.hpp>

#include <fmt/format.h>

#include <libportal/portal.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace zo::renderer::portal {

namespace {

constexpr std::string_view log_target = "zo::renderer::portal";

std::vector<PortalStream> streams_of(XdpSession* session)
{
    std::vector<PortalStream> streams;
    GVariant* listed = xdp_session_get_streams(session);
    if (!listed)
        return streams;
    GVariantIter iter;
    g_variant_iter_init(&iter, listed);
    uint32_t node = 0;
    GVariant* properties = nullptr;
    while (g_variant_iter_next(&iter, "(u@a{sv})", &node, &properties)) {
        PortalStream stream { node, {}, {}, {} };
        int32_t x = 0;
        int32_t y = 0;
        if (g_variant_lookup(properties, "position", "(ii)", &x, &y)) {
            stream.x = x;
            stream.y = y;
        }
        int32_t width = 0;
        int32_t height = 0;
        if (g_variant_lookup(properties, "size", "(ii)", &width, &height) && width > 0 && height > 0)
            stream.size = Size { static_cast<uint32_t>(width), static_cast<uint32_t>(height) };
        g_variant_unref(properties);
        streams.push_back(stream);
    }
    return streams;
}

std::string describe(Rect const& rect) { return fmt::format("{}x{} at {},{}", rect.width, rect.height, rect.x, rect.y); }

// Why the portal gave no session, in words for the user's log.
std::string refusal(std::string_view what, GError* error)
{
    std::string message = error->message;
    if (g_dbus_error_is_remote_error(error)) {
        GError* copy = g_error_copy(error);
        g_dbus_error_strip_remote_error(copy);
        message = copy->message;
        g_error_free(copy);
    }
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
        return fmt::format("portal: xdg-desktop-portal is not on the session bus ({})", message);
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT))
        return fmt::format("portal: xdg-desktop-portal offers no {} here ({})", what, message);
    // The portal answers 1 when the user declined in its dialog, 2 when it ended the request for
    // another reason.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return fmt::format("portal: the {} was refused in the portal's dialog", what);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_FAILED))
        return fmt::format("portal: the portal ended the request for the {} without it", what);
    return fmt::format("portal: the {} failed: {}", what, message);
}

class PortalSession {
public:
    PortalSession(FrameExchange& exchange, DmaBufFrames& dma_bufs, RestoreTokenFile tokens)
        : m_exchange(exchange)
        , m_dma_bufs(dma_bufs)
        , m_tokens(std::move(tokens))
        , m_context(g_main_context_new())
        , m_loop(g_main_loop_new(m_context, FALSE))
    {
        m_thread = std::thread([this] { run(); });
    }

    ~PortalSession()
    {
        post([this] { shut_down(); });
        m_thread.join();
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }

    PortalSession(PortalSession const&) = delete;
    PortalSession& operator=(PortalSession const&) = delete;

    // Any thread.
    void capture(std::vector<CaptureRequest> requests)
    {
        post([this, requests = std::move(requests)]() mutable {
            m_requests = std::move(requests);
            // The dialog is shown only when there is a desktop to record.
            if (m_cast_state == State::Idle && !m_requests.empty())
                ask_cast(true);
            else if (m_cast_state == State::Active)
                sync_panels();
        });
    }

    // Any thread; the move is made once the portal's pointer session runs.
    void move_to(int32_t x, int32_t y)
    {
        post([this, x, y] {
            m_pointer_target = { x, y };
            if (m_pointer_state == State::Idle)
                ask_pointer();
            else if (m_pointer_state == State::Active)
                move_pointer();
        });
    }

private:
    enum class State { Idle, Asking, Active, Refused };

    struct Panel {
        CaptureRequest request;
        uint32_t node { 0 };
        std::unique_ptr<zo::linux_media::PipeWireCapture> capture;
    };

    void post(std::function<void()> work)
    {
        auto* boxed = new std::function<void()>(std::move(work));
        g_main_context_invoke_full(
            m_context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    void run()
    {
        g_main_context_push_thread_default(m_context);
        GError* error = nullptr;
        // libportal takes GIO's shared connection and cannot do without one.
        if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
            g_object_unref(bus);
            m_portal = xdp_portal_new();
        } else {
            m_no_portal = fmt::format("portal: no session bus to reach xdg-desktop-portal on ({})", error->message);
            g_error_free(error);
        }
        m_cancellable = g_cancellable_new();
        g_main_loop_run(m_loop);
        g_object_unref(m_cancellable);
        if (m_portal)
            g_object_unref(m_portal);
        g_main_context_pop_thread_default(m_context);
    }

    void shut_down()
    {
        m_stopping = true;
        g_cancellable_cancel(m_cancellable);
        // The captures go first: their handlers post to this loop.
        m_panels.clear();
        close_cast();
        if (m_remote) {
            xdp_session_close(m_remote);
            g_object_unref(m_remote);
            m_remote = nullptr;
        }
        g_main_loop_quit(m_loop);
    }

    void close_cast()
    {
        if (m_cast) {
            g_signal_handlers_disconnect_by_data(m_cast, this);
            xdp_session_close(m_cast);
            g_object_unref(m_cast);
            m_cast = nullptr;
        }
        if (m_pipewire_fd >= 0)
            ::close(m_pipewire_fd);
        m_pipewire_fd = -1;
        m_streams.clear();
    }

    void ask_cast(bool with_token)
    {
        if (!m_portal) {
            zo::log::error(log_target, "{}; the desktops are not shown", m_no_portal);
            m_cast_state = State::Refused;
            return;
        }
        std::optional<std::string> token;
        if (with_token) {
            if (auto read = m_tokens.read()) {
                token = *read;
            } else {
                zo::log::error(log_target, "{}; the portal asks again", read.error().message);
                (void)m_tokens.drop();
            }
        }
        m_used_token = token.has_value();
        m_cast_state = State::Asking;
        xdp_portal_create_screencast_session(m_portal, XDP_OUTPUT_MONITOR, XDP_SCREENCAST_FLAG_MULTIPLE, XDP_CURSOR_MODE_METADATA, XDP_PERSIST_MODE_PERSISTENT,
            token ? token->c_str() : nullptr, m_cancellable, &PortalSession::cast_created, this);
    }

    static void cast_created(GObject* source, GAsyncResult* result, gpointer data)
    {
        auto* self = static_cast<PortalSession*>(data);
        GError* error = nullptr;
        XdpSession* session = xdp_portal_create_screencast_session_finish(XDP_PORTAL(source), result, &error);
        if (!session) {
            self->cast_refused(error);
            g_error_free(error);
            return;
        }
        self->m_cast = session;
        xdp_session_start(session, nullptr, self->m_cancellable, &PortalSession::cast_started, self);
    }

    static void cast_started(GObject* source, GAsyncResult* result, gpointer data)
    {
        auto* self = static_cast<PortalSession*>(data);
        GError* error = nullptr;
        if (!xdp_session_start_finish(XDP_SESSION(source), result, &error)) {
            self->cast_refused(error);
            g_error_free(error);
            return;
        }
        self->cast_running();
    }

    void cast_refused(GError* error)
    {
        if (m_stopping)
            return;
        close_cast();
        bool const failed = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_FAILED);
        if (m_used_token)
            (void)m_tokens.drop();
        // A token the portal will not restore from is no use again; the user is asked once more.
        if (m_used_token && failed) {
            zo::log::info(log_target, "portal: the portal did not restore the screen cast from the kept token; it asks again");
            ask_cast(false);
            return;
        }
        m_cast_state = State::Refused;
        bool const missing = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
        // Without a portal the pointer's session cannot be had either, and the line above says why.
        if (missing)
            m_pointer_state = State::Refused;
        zo::log::error(log_target, "{}; the desktops are not shown", refusal("screen cast", error));
    }

    void cast_running()
    {
        m_cast_state = State::Active;
        // Only now: libportal closes a session whose start failed, which is no end of a screen cast.
        g_signal_connect(m_cast, "closed", G_CALLBACK(+[](XdpSession*, gpointer data) { static_cast<PortalSession*>(data)->cast_closed(); }), this);
        if (char* token = xdp_session_get_restore_token(m_cast)) {
            if (auto stored = m_tokens.store(token); !stored)
                zo::log::error(log_target, "{}; the portal asks again at the next start", stored.error().message);
            g_free(token);
        } else {
            (void)m_tokens.drop();
        }
        m_streams = streams_of(m_cast);
        m_pipewire_fd = xdp_session_open_pipewire_remote(m_cast);
        zo::log::info(log_target, "portal: the screen cast runs, {} monitor{}{}", m_streams.size(), m_streams.size() == 1 ? "" : "s",
            m_used_token ? ", restored from the kept token" : "");
        if (m_pipewire_fd < 0) {
            zo::log::error(log_target, "portal: the portal opened no PipeWire remote for the screen cast; the desktops are not shown");
            close_cast();
            m_cast_state = State::Refused;
            return;
        }
        sync_panels();
    }

    void cast_closed()
    {
        if (m_stopping)
            return;
        zo::log::error(log_target, "portal: the screen cast was ended by the portal; the desktops are not shown until the panels change");
        for (auto const& [id, panel] : m_panels) {
            m_dma_bufs.forget(id);
            m_exchange.blank(id);
        }
        m_panels.clear();
        close_cast();
        m_told_missing.clear();
        m_cast_state = State::Idle;
    }

    void sync_panels()
    {
        auto const matched = match_streams(m_requests, m_streams);
        std::set<uint32_t> wanted;
        for (auto const& request : m_requests)
            wanted.insert(request.id);
        for (auto at = m_panels.begin(); at != m_panels.end();) {
            if (!wanted.contains(at->first)) {
                m_exchange.forget(at->first);
                m_dma_bufs.forget(at->first);
            }
            at = wanted.contains(at->first) && matched.contains(at->first) ? std::next(at) : m_panels.erase(at);
        }
        for (auto const& request : m_requests) {
            auto const found = matched.find(request.id);
            if (found == matched.end()) {
                if (m_told_missing.insert(request.id).second)
                    zo::log::error(log_target, "panel {}: the portal records no monitor of {} (none was picked for it in its dialog); it is not shown", request.id,
                        describe(request.rect));
                continue;
            }
            m_told_missing.erase(request.id);
            auto const& stream = m_streams[found->second];
            auto panel = m_panels.find(request.id);
            if (panel != m_panels.end() && panel->second.node == stream.node && panel->second.request == request && panel->second.capture)
                continue;
            connect(request, stream.node);
        }
    }

    void connect(CaptureRequest const& request, uint32_t node)
    {
        m_panels.erase(request.id);
        auto place = std::make_shared<wayland::StreamPicture>();
        place->rect = request.rect;
        uint32_t const id = request.id;
        auto handlers = wayland::publishing_handlers(m_exchange, m_dma_bufs, id, place, [this, id, node](std::string const& why) {
            post([this, id, node, why] { stream_ended(id, node, why); });
        });
        int const fd = ::fcntl(m_pipewire_fd, F_DUPFD_CLOEXEC, 0);
        auto const fps = static_cast<uint32_t>(std::lround(std::max(request.fps, 1.0)));
        auto capture = zo::linux_media::PipeWireCapture::connect(node, { fps, fd, wayland::offered_dma_bufs(m_dma_bufs) }, std::move(handlers));
        if (!capture) {
            zo::log::error(log_target, "panel {}: the portal's stream of {} cannot be read: {}; it is not shown", id, describe(request.rect), capture.error().message);
            return;
        }
        m_panels[id] = Panel { request, node, std::move(*capture) };
        zo::log::info(log_target, "panel {}: recording {} through the portal's PipeWire node {}", id, describe(request.rect), node);
    }

    void stream_ended(uint32_t id, uint32_t node, std::string const& why)
    {
        auto const panel = m_panels.find(id);
        if (panel == m_panels.end() || panel->second.node != node)
            return;
        zo::log::error(log_target, "panel {}: the portal's stream of {} ended ({}); it is not shown", id, describe(panel->second.request.rect), why);
        m_dma_bufs.forget(id);
        m_exchange.blank(id);
        m_panels.erase(panel);
    }

    void ask_pointer()
    {
        if (!m_portal) {
            m_pointer_state = State::Refused;
            return;
        }
        m_pointer_state = State::Asking;
        xdp_portal_create_remote_desktop_session(m_portal, XDP_DEVICE_POINTER, XDP_OUTPUT_MONITOR, XDP_REMOTE_DESKTOP_FLAG_MULTIPLE, XDP_CURSOR_MODE_HIDDEN,
            m_cancellable, &PortalSession::remote_created, this);
    }

    static void remote_created(GObject* source, GAsyncResult* result, gpointer data)
    {
        auto* self = static_cast<PortalSession*>(data);
        GError* error = nullptr;
        XdpSession* session = xdp_portal_create_remote_desktop_session_finish(XDP_PORTAL(source), result, &error);
        if (!session) {
            self->pointer_refused(error);
            g_error_free(error);
            return;
        }
        self->m_remote = session;
        xdp_session_start(session, nullptr, self->m_cancellable, &PortalSession::remote_started, self);
    }

    static void remote_started(GObject* source, GAsyncResult* result, gpointer data)
    {
        auto* self = static_cast<PortalSession*>(data);
        GError* error = nullptr;
        if (!xdp_session_start_finish(XDP_SESSION(source), result, &error)) {
            self->pointer_refused(error);
            g_error_free(error);
            return;
        }
        self->m_pointer_state = State::Active;
        self->m_remote_streams = streams_of(self->m_remote);
        zo::log::info(log_target, "portal: the pointer moves through the portal's remote desktop");
        self->move_pointer();
    }

    void pointer_refused(GError* error)
    {
        if (m_stopping)
            return;
        if (m_remote) {
            g_object_unref(m_remote);
            m_remote = nullptr;
        }
        m_pointer_state = State::Refused;
        zo::log::error(log_target, "{}; the pointer is not moved", refusal("remote desktop", error));
    }

    void move_pointer()
    {
        if (!m_pointer_target || !m_remote)
            return;
        auto const [x, y] = *m_pointer_target;
        m_pointer_target.reset();
        for (auto const& stream : m_remote_streams) {
            if (!stream.x || !stream.y || !stream.size)
                continue;
            Rect const rect { *stream.x, *stream.y, stream.size->width, stream.size->height };
            if (rect.contains(x, y)) {
                xdp_session_pointer_position(m_remote, stream.node, x - rect.x, y - rect.y);
                return;
            }
        }
        if (!m_told_pointer) {
            zo::log::error(log_target, "portal: the pointer cannot go to {},{}: no monitor there was picked in the portal's dialog", x, y);
            m_told_pointer = true;
        }
    }

    FrameExchange& m_exchange;
    DmaBufFrames& m_dma_bufs;
    RestoreTokenFile m_tokens;
    GMainContext* m_context;
    GMainLoop* m_loop;
    std::thread m_thread;

    // The loop's own.
    XdpPortal* m_portal { nullptr };
    std::string m_no_portal;
    GCancellable* m_cancellable { nullptr };
    bool m_stopping { false };
    std::vector<CaptureRequest> m_requests;
    State m_cast_state { State::Idle };
    bool m_used_token { false };
    XdpSession* m_cast { nullptr };
    std::vector<PortalStream> m_streams;
    int m_pipewire_fd { -1 };
    std::map<uint32_t, Panel> m_panels;
    std::set<uint32_t> m_told_missing;
    State m_pointer_state { State::Idle };
    XdpSession* m_remote { nullptr };
    std::vector<PortalStream> m_remote_streams;
    std::optional<std::pair<int32_t, int32_t>> m_pointer_target;
    bool m_told_pointer { false };
};

class PortalCapture final : public CaptureSource {
public:
    explicit PortalCapture(std::shared_ptr<PortalSession> session)
        : m_session(std::move(session))
    {
    }
    std::string name() const override { return "the screen-cast portal through PipeWire, the cursor as metadata"; }
    void capture(std::vector<CaptureRequest> requests) override { m_session->capture(std::move(requests)); }

private:
    std::shared_ptr<PortalSession> m_session;
};

class PortalPointer final : public PointerMover {
public:
    explicit PortalPointer(std::shared_ptr<PortalSession> session)
        : m_session(std::move(session))
    {
    }
    std::string name() const override { return "the remote-desktop portal, asked at the first move"; }
    zo::Result<void> move_to(int32_t x, int32_t y) override
    {
        m_session->move_to(x, y);
        return {};
    }

private:
    std::shared_ptr<PortalSession> m_session;
};

}

PortalSystems open_portal_systems(FrameExchange& exchange, DmaBufFrames& dma_bufs, RestoreTokenFile tokens)
{
    auto session = std::make_shared<PortalSession>(exchange, dma_bufs, std::move(tokens));
    return { std::make_unique<PortalCapture>(session), std::make_unique<PortalPointer>(session) };
}

}
