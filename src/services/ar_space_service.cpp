#include <services/ar_space_service.hpp>

#include <assets.hpp>
#include <system/os_error.hpp>
#include <system/path_resolver.hpp>

#include <common_zox/json.hpp>
#include <common_zox/server.hpp>

#include <runtime/handoff.hpp>

#include <system/local_server.hpp>

#include <zo/log.hpp>

#include <atomic>
#include <vector>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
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
    void write(std::string bytes, std::chrono::milliseconds timeout, std::function<void(zo::Result<void>)> on_written)
    {
        m_connection->write_within(std::move(bytes), timeout, std::move(on_written));
    }

private:
    std::shared_ptr<zo::net::LocalConnection> m_connection;
};

// Writes messages to the newest renderer connection on the background runtime, in the order they
// were queued. Messages queued while a write is under way go out together in the next one, so a burst
// costs one system call rather than one each; and a renderer that does not read holds no thread.
class SendQueue : public std::enable_shared_from_this<SendQueue> {
public:
    using Done = std::function<void(zo::Result<void>)>;

    SendQueue(asio::io_context& io, zo::runtime::Slot<std::shared_ptr<WriteHalf>> writer)
        : m_io(io)
        , m_writer(std::move(writer))
    {
    }

    // Any thread. `done` runs on the background runtime once the text is written or has failed.
    void push(std::string text, Done done)
    {
        {
            std::lock_guard lock(m_mutex);
            m_pending += text;
            m_waiting.push_back(std::move(done));
            if (m_writing)
                return;
            m_writing = true;
        }
        asio::post(m_io, [self = shared_from_this()] { self->write_next(); });
    }

    std::atomic<std::chrono::milliseconds> timeout { VuVuzevService::default_send_timeout };

    zo::runtime::Slot<std::shared_ptr<WriteHalf>> const& writer() const { return m_writer; }

private:
    void write_next()
    {
        std::string batch;
        std::vector<Done> waiting;
        {
            std::lock_guard lock(m_mutex);
            if (m_waiting.empty()) {
                m_writing = false;
                return;
            }
            batch.swap(m_pending);
            waiting.swap(m_waiting);
        }
        auto writer = *m_writer.lock();
        if (!writer) {
            for (auto& done : waiting)
                done(zo::make_error("Sender is not available"));
            asio::post(m_io, [self = shared_from_this()] { self->write_next(); });
            return;
        }
        writer->write(std::move(batch), timeout.load(), [self = shared_from_this(), waiting = std::move(waiting)](zo::Result<void> written) {
            // A failed write is the renderer's trouble, not the sender's: it is logged, once for the
            // messages that went together.
            if (!written)
                zo::log::error(log_target, "Error sending event: {}", written.error().message);
            for (auto const& done : waiting)
                done({});
            // Posted, not called: a renderer that keeps up would otherwise deepen the stack with
            // every write that completes at once.
            asio::post(self->m_io, [self] { self->write_next(); });
        });
    }

    asio::io_context& m_io;
    zo::runtime::Slot<std::shared_ptr<WriteHalf>> m_writer;
    std::mutex m_mutex;
    std::string m_pending;
    std::vector<Done> m_waiting;
    bool m_writing { false };
};

struct SharedState {
    zo::runtime::BackgroundRuntime* background;
    Listener listener;
    std::shared_ptr<SendQueue> send_queue;
    std::atomic<bool> server_started { false };
    // Renderer connections accepted so far: a renderer that ends before the count moves never
    // connected.
    std::shared_ptr<std::atomic<uint64_t>> connections = std::make_shared<std::atomic<uint64_t>>(0);
};

}

namespace {

using detail::SendQueue;
using detail::WriteHalf;

// The function that the awaited send hands over: the queue's answer for its message, which the
// reply sets just before it runs the job.
struct QueueAnswer {
    zo::Result<void> sent;

    zo::Result<void> operator()() { return std::move(sent); }
};

// The queue's side of one awaited message: it runs the handoff's job, which resumes the task, with
// the answer. Dropped unanswered (the background runtime stopped before the write), it answers with
// that.
template<typename Job>
class SendReply {
public:
    explicit SendReply(Job job)
        : m_job(std::move(job))
    {
    }
    ~SendReply() { answer(zo::make_error("the background runtime has stopped")); }
    SendReply(SendReply const&) = delete;
    SendReply& operator=(SendReply const&) = delete;

    void answer(zo::Result<void> sent)
    {
        if (!m_job)
            return;
        m_job->fn.sent = std::move(sent);
        (*m_job)();
        m_job.reset();
    }

private:
    std::optional<Job> m_job;
};

// The launcher of the awaited send: it queues the text when the task suspends, and the job waits in
// the queue for the answer.
class IntoSendQueue {
public:
    IntoSendQueue(std::shared_ptr<SendQueue> queue, std::string text)
        : m_queue(std::move(queue))
        , m_text(std::move(text))
    {
    }

    template<typename Job>
    void operator()(Job job)
    {
        m_queue->push(std::move(m_text), [reply = std::make_shared<SendReply<Job>>(std::move(job))](zo::Result<void> sent) { reply->answer(std::move(sent)); });
    }

private:
    std::shared_ptr<SendQueue> m_queue;
    std::string m_text;
};

using QueuedSend = zo::runtime::HandoffAwaiter<QueueAnswer, IntoSendQueue>;

QueuedSend queued_send(std::shared_ptr<SendQueue> queue, std::string text)
{
    return QueuedSend(IntoSendQueue(std::move(queue), std::move(text)), QueueAnswer {});
}

zo::runtime::Async<zo::Result<void>> send_in_background(std::shared_ptr<SendQueue> queue, ServerMessage message)
{
    co_return co_await queued_send(std::move(queue), common_zox::to_json(message));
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

VuVuzevService VuVuzevService::create(zo::runtime::BackgroundRuntime& background)
{
    return VuVuzevService(zo::os::asset_release_path(ZELO_AR_SPACE), background);
}

VuVuzevService::VuVuzevService(std::string renderer_path, zo::runtime::BackgroundRuntime& background)
    : m_sidecar(std::move(renderer_path), background)
    , m_shared(std::make_shared<detail::SharedState>())
{
    m_shared->background = &background;
    m_shared->send_queue = std::make_shared<SendQueue>(background.io_context(), zo::runtime::Slot<std::shared_ptr<WriteHalf>> {});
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
    auto on_connection = [listener = m_shared->listener, writer = m_shared->send_queue->writer(), connections = m_shared->connections](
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

void VuVuzevService::start_ar_space(
    common_zox::CliArgs const& arguments, std::optional<ar_space::NoticeSender> notices, std::optional<ar_space::WordsSender> words)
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
    m_sidecar.run({ "--", "--json", common_zox::to_json(arguments) }, std::move(notices), std::move(ended_by_itself), std::move(words));
}

zo::Result<void> VuVuzevService::send_event(ServerMessage const& message)
{
    // Through the queue like every other send, so that no two writes interleave on the socket.
    auto outcome = std::make_shared<std::promise<zo::Result<void>>>();
    auto written = outcome->get_future();
    m_shared->send_queue->push(common_zox::to_json(message), [outcome](zo::Result<void> result) { outcome->set_value(std::move(result)); });
    return written.get();
}

zo::runtime::Async<zo::Result<void>> VuVuzevService::send_event_async(ServerMessage message)
{
    return send_in_background(m_shared->send_queue, std::move(message));
}

IfUnsent IfUnsent::log_as_event()
{
    static constexpr UnsentLog line { log_target, "Error sending event" };
    return log(line);
}

void VuVuzevService::send_event_spawn(ServerMessage message, IfUnsent if_unsent)
{
    // Straight into the queue: nothing waits for the answer, so no task needs to resume on the UI
    // thread for it, and the call order is the order on the wire.
    m_shared->send_queue->push(common_zox::to_json(message), [line = if_unsent.line()](zo::Result<void> sent) {
        if (!sent && line)
            zo::log::error(line->log_target, "{}: {}", line->what, sent.error().message);
    });
}

void VuVuzevService::set_send_timeout(std::chrono::milliseconds timeout) { m_shared->send_queue->timeout = timeout; }

}
