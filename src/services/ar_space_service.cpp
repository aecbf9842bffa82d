#include <services/ar_space_service.hpp>

#include <assets.hpp>
#include <system/os_error.hpp>
#include <system/path_resolver.hpp>

#include <common_zox/json.hpp>
#include <common_zox/server.hpp>

#include <system/local_server.hpp>

#include <zo/log.hpp>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace zelo_orbyx::services {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::services::ar_space_service";

using common_zox::ClientMessage;
using common_zox::ServerMessage;
using Listener = zo::runtime::Slot<ClientMessageSender>;

void post(Listener const& listener, ClientMessage message)
{
    auto sender = listener.lock();
    sender->send(message);
}

}

namespace detail {

// The sending half of one renderer connection. Dropping it closes the connection for writing, so the
// renderer sees the end of the hub's stream; the reader goes on until the renderer closes its end.
class WriteHalf {
public:
    explicit WriteHalf(std::shared_ptr<zo::net::LocalConnection> connection)
        : m_connection(std::move(connection))
    {
    }
    ~WriteHalf() { m_connection->shutdown_write(); }
    WriteHalf(WriteHalf const&) = delete;
    WriteHalf& operator=(WriteHalf const&) = delete;

    // A renderer that stops reading fills the socket buffer; then the write gives up at `timeout`.
    zo::Result<void> write_all(std::string_view bytes, std::chrono::milliseconds timeout)
    {
        return m_connection->write_all(bytes, timeout);
    }

private:
    std::shared_ptr<zo::net::LocalConnection> m_connection;
};

// Runs jobs on the background runtime one after another, in the order they were queued.
class SendQueue : public std::enable_shared_from_this<SendQueue> {
public:
    explicit SendQueue(asio::io_context& io)
        : m_io(io)
    {
    }

    void push(std::function<void()> job)
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (m_draining)
            return;
        m_draining = true;
        asio::post(m_io, [self = shared_from_this()] { self->drain(); });
    }

private:
    void drain()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(m_mutex);
                if (m_jobs.empty()) {
                    m_draining = false;
                    return;
                }
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    asio::io_context& m_io;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_jobs;
    bool m_draining { false };
};

// What a send needs; held by background sends, which may outlive the call that queued them.
struct SendPath {
    zo::runtime::Slot<std::shared_ptr<WriteHalf>> writer;
    std::atomic<std::chrono::milliseconds> timeout { VuVuzevService::default_send_timeout };
    std::shared_ptr<SendQueue> queue;
};

struct SharedState {
    zo::runtime::Executor* ui;
    zo::runtime::BackgroundRuntime* background;
    Listener listener;
    std::shared_ptr<SendPath> send_path;
    std::atomic<bool> server_started { false };
    // Renderer connections accepted so far: a renderer that ends before the count moves never
    // connected.
    std::shared_ptr<std::atomic<uint64_t>> connections = std::make_shared<std::atomic<uint64_t>>(0);
    // The tasks of send_event_spawn. Destroyed with the last copy of the service, on the UI thread.
    zo::runtime::TaskScope tasks;
};

}

namespace {

using detail::SendPath;
using detail::WriteHalf;
using Writer = zo::runtime::Slot<std::shared_ptr<WriteHalf>>;

zo::Result<void> send_through(SendPath& path, ServerMessage const& message)
{
    auto const text = common_zox::to_json(message);
    auto writer = path.writer.lock();
    if (!*writer)
        return zo::make_error("Sender is not available");
    if (auto written = (*writer)->write_all(text, path.timeout.load()); !written)
        zo::log::error(log_target, "Error sending event: {}", written.error().message);
    return {};
}

zo::runtime::Async<zo::Result<void>> send_in_background(std::shared_ptr<SendPath> path, ServerMessage message)
{
    auto [reply_sender, response] = zo::runtime::oneshot<zo::Result<void>>();
    auto reply = std::make_shared<zo::runtime::OneshotSender<zo::Result<void>>>(std::move(reply_sender));
    path->queue->push([path, message = std::move(message), reply] { reply->send(send_through(*path, message)); });
    auto result = co_await response;
    if (!result)
        co_return zo::make_error("the background runtime has stopped");
    co_return std::move(*result);
}

zo::runtime::Task spawned_send(std::shared_ptr<SendPath> path, ServerMessage message)
{
    auto result = co_await send_in_background(std::move(path), std::move(message));
    if (!result)
        zo::log::error(log_target, "Error sending event: {}", result.error().message);
}

// Reads one renderer connection, taking the bytes of each read as one message.
void read_messages(std::shared_ptr<zo::net::LocalConnection> connection, Listener listener)
{
    connection->read_some([connection, listener](std::error_code error, std::string_view bytes) {
        if (error == asio::error::eof) {
            post(listener, ClientMessage::Disconnected);
            zo::log::info(log_target, "Connection closed by peer.");
            return;
        }
        if (error) {
            zo::log::error(log_target, "Socket read error: {}", zo::os::error_debug(error));
            // The connection is over all the same: a renderer killed with the hub's messages still
            // unread ends it with a reset, and the pages must not go on showing it as connected.
            post(listener, ClientMessage::Disconnected);
            return;
        }
        if (auto message = common_zox::read_client_message(bytes))
            post(listener, *message);
        else
            zo::log::info(log_target, "Got invalid message");
        read_messages(connection, listener);
    });
}

}

VuVuzevService VuVuzevService::create(zo::runtime::Executor& ui, zo::runtime::BackgroundRuntime& background)
{
    return VuVuzevService(zo::os::asset_release_path(ZELO_AR_SPACE), ui, background);
}

VuVuzevService::VuVuzevService(std::string renderer_path, zo::runtime::Executor& ui, zo::runtime::BackgroundRuntime& background)
    : m_sidecar(std::move(renderer_path), background)
    , m_shared(std::make_shared<detail::SharedState>())
{
    m_shared->ui = &ui;
    m_shared->background = &background;
    m_shared->send_path = std::make_shared<SendPath>();
    m_shared->send_path->queue = std::make_shared<detail::SendQueue>(background.io_context());
}

void VuVuzevService::set_listener(ClientMessageSender listener)
{
    m_shared->listener.set(std::move(listener));
    if (m_shared->server_started.exchange(true))
        return;
    start_server_if_needed();
}

void VuVuzevService::start_server_if_needed()
{
    (void)common_zox::reset_socket();
    auto path = common_zox::socket_name();
    auto on_connection = [listener = m_shared->listener, writer = m_shared->send_path->writer, connections = m_shared->connections](
                             std::shared_ptr<zo::net::LocalConnection> connection) {
        zo::log::info(log_target, "Got a connection");
        ++*connections;
        // The new connection becomes the writer before anyone hears of it, so that whatever the
        // page sends on Connected reaches it. The previous renderer sees the end of the hub's stream
        // only after Connected is posted, so whatever it answers arrives after Connected.
        std::shared_ptr<WriteHalf> previous;
        {
            auto slot = writer.lock();
            previous = std::exchange(*slot, std::make_shared<WriteHalf>(connection));
        }
        post(listener, ClientMessage::Connected);
        previous.reset();
        read_messages(std::move(connection), listener);
    };
    auto listening = path ? zo::net::LocalServer::listen(m_shared->background->io_context(), *path,
                                { .folder = zo::net::SocketFolder::AsItIs, .log_target = std::string(log_target) }, std::move(on_connection))
                          : zo::Result<std::shared_ptr<zo::net::LocalServer>>(path.error());
    if (!listening) {
        // The hub runs on without a server; the next set_listener tries again.
        zo::log::error(log_target, "Failed to start the server: {}", listening.error().message);
        m_shared->server_started = false;
        return;
    }
    zo::log::info(log_target, "Started Server");
}

void VuVuzevService::remove_listener() { m_shared->listener.set(ClientMessageSender {}); }

void VuVuzevService::start_ar_space(common_zox::CliArgs const& arguments, std::optional<ar_space::NoticeSender> notices)
{
    if (m_sidecar.running()) {
        zo::log::info(log_target, "VuVuzev is already running");
        return;
    }
    // A renderer that ends before it connects would leave the page waiting for it for ever: the page
    // hears of it as of a failed start.
    auto page = notices ? std::make_shared<ar_space::NoticeSender>(*notices) : nullptr;
    auto ended_by_itself = [connections = m_shared->connections, before = m_shared->connections->load(), page](std::string const& status) {
        if (connections->load() != before)
            return;
        zo::log::error(log_target, "VuVuzev stopped before it connected ({})", status);
        if (page)
            page->send("VuVuzev stopped before it connected (" + status + ")");
    };
    m_sidecar.run({ "--", "--json", common_zox::to_json(arguments) }, std::move(notices), std::move(ended_by_itself));
}

zo::Result<void> VuVuzevService::send_event(ServerMessage const& message) { return send_through(*m_shared->send_path, message); }

zo::runtime::Async<zo::Result<void>> VuVuzevService::send_event_async(ServerMessage message)
{
    return send_in_background(m_shared->send_path, std::move(message));
}

void VuVuzevService::send_event_spawn(ServerMessage message)
{
    m_shared->tasks.spawn(*m_shared->ui, spawned_send(m_shared->send_path, std::move(message)));
}

void VuVuzevService::set_send_timeout(std::chrono::milliseconds timeout) { m_shared->send_path->timeout = timeout; }

}
