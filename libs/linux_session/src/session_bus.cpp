#include <linux_session/session_bus.hpp>

#include <fmt/format.h>

#include <future>
#include <thread>

namespace zo::linux_session {

struct SessionBus::State {
    GDBusConnection* connection { nullptr };
    GMainContext* context { nullptr };
    GMainLoop* loop { nullptr };
    std::thread thread;

    ~State()
    {
        if (connection) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        if (loop) {
            // Quit from within the loop: a quit that comes before g_main_loop_run has begun is lost
            // (it marks the loop running as it starts), and the join would wait for ever. A bus made
            // and dropped at once does just that.
            GSource* quit = g_idle_source_new();
            g_source_set_callback(
                quit,
                [](gpointer data) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(data));
                    return G_SOURCE_REMOVE;
                },
                loop, nullptr);
            g_source_attach(quit, context);
            g_source_unref(quit);
            if (thread.joinable())
                thread.join();
            g_main_loop_unref(loop);
        }
        if (context)
            g_main_context_unref(context);
    }

    // Runs `work` on the bus thread and waits for it: GDBus delivers a subscription's signals to the
    // main context that was the thread default when it was made.
    // Runs `work` on the bus thread, without waiting for it.
    void post(std::function<void()> work)
    {
        g_main_context_invoke_full(
            context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(work)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    template<typename Work>
    auto on_bus_thread(Work work) -> decltype(work())
    {
        using Value = decltype(work());
        struct Job {
            Work work;
            std::promise<Value> done;
        } job { std::move(work), {} };
        auto future = job.done.get_future();
        g_main_context_invoke(
            context,
            [](gpointer data) -> gboolean {
                auto* job = static_cast<Job*>(data);
                job->done.set_value(job->work());
                return G_SOURCE_REMOVE;
            },
            &job);
        return future.get();
    }
};

namespace {

std::string message_of(GError* error)
{
    if (g_dbus_error_is_remote_error(error))
        g_dbus_error_strip_remote_error(error);
    std::string text = error->message;
    g_error_free(error);
    return text;
}

struct Subscriber {
    std::function<void(GVariant*)> on_signal;
};

struct NameWatcher {
    std::function<void(std::optional<std::string>)> on_change;
};

struct ReplyWaiter {
    std::function<void(zo::Result<Variant>)> on_reply;
};

}

zo::Result<std::shared_ptr<SessionBus>> SessionBus::create(std::chrono::milliseconds limit)
{
    auto connected = ZO_TRY(connect_session_bus(limit));
    auto state = std::make_unique<State>();
    state->connection = connected.release();
    // The process goes on when the desktop or the bus goes; calls fail from then on.
    g_dbus_connection_set_exit_on_close(state->connection, FALSE);
    state->context = g_main_context_new();
    state->loop = g_main_loop_new(state->context, FALSE);
    state->thread = std::thread([context = state->context, loop = state->loop] {
        g_main_context_push_thread_default(context);
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(context);
    });
    return std::shared_ptr<SessionBus>(new SessionBus(std::move(state)));
}

SessionBus::SessionBus(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

SessionBus::~SessionBus() = default;

zo::Result<Variant> SessionBus::call(char const* destination, std::string const& path, char const* interface, char const* method,
    GVariant* arguments, char const* reply_type, std::chrono::milliseconds timeout)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(m_state->connection, destination, path.c_str(), interface, method, arguments,
        reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(timeout.count()), nullptr, &error);
    if (!reply)
        return zo::make_error(message_of(error));
    return Variant(reply);
}

void SessionBus::call_async(char const* destination, std::string const& path, char const* interface, char const* method, GVariant* arguments,
    char const* reply_type, std::function<void(zo::Result<Variant>)> on_reply, std::chrono::milliseconds timeout)
{
    if (arguments)
        g_variant_ref_sink(arguments);
    // GDBus delivers the reply to the main context that was the thread default when the call was made.
    m_state->post([connection = g_object_ref(m_state->connection), destination = std::string(destination), path, interface = std::string(interface),
                      method = std::string(method), arguments, reply_type = std::string(reply_type ? reply_type : ""), timeout,
                      on_reply = std::move(on_reply)]() mutable {
        g_dbus_connection_call(connection, destination.c_str(), path.c_str(), interface.c_str(), method.c_str(), arguments,
            reply_type.empty() ? nullptr : G_VARIANT_TYPE(reply_type.c_str()), G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(timeout.count()),
            nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<ReplyWaiter> waiter(static_cast<ReplyWaiter*>(data));
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (!reply)
                    waiter->on_reply(zo::make_error(message_of(error)));
                else
                    waiter->on_reply(Variant(reply));
            },
            new ReplyWaiter { std::move(on_reply) });
        if (arguments)
            g_variant_unref(arguments);
        g_object_unref(connection);
    });
}

void SessionBus::send(char const* destination, std::string const& path, char const* interface, char const* method, GVariant* arguments)
{
    GDBusMessage* message = g_dbus_message_new_method_call(destination, path.c_str(), interface, method);
    if (arguments)
        g_dbus_message_set_body(message, arguments);
    g_dbus_message_set_flags(message, GDBusMessageFlags(G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED | G_DBUS_MESSAGE_FLAGS_NO_AUTO_START));
    g_dbus_connection_send_message(m_state->connection, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(message);
}

bool SessionBus::has_owner(char const* name)
{
    auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name), "(b)");
    if (!reply)
        return false;
    gboolean owned = FALSE;
    g_variant_get(reply->get(), "(b)", &owned);
    return owned;
}

Registration SessionBus::subscribe(
    char const* sender, char const* interface, char const* member, std::string const& path, std::function<void(GVariant*)> on_signal)
{
    auto* subscriber = new Subscriber { std::move(on_signal) };
    guint const id = m_state->on_bus_thread([&] {
        return g_dbus_connection_signal_subscribe(
            m_state->connection, sender, interface, member, path.empty() ? nullptr : path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, char const*, char const*, char const*, char const*, GVariant* parameters, gpointer data) {
                static_cast<Subscriber*>(data)->on_signal(parameters);
            },
            subscriber, [](gpointer data) { delete static_cast<Subscriber*>(data); });
    });
    // The subscriber is freed on the bus thread once no signal for it can run any more.
    return Registration([connection = g_object_ref(m_state->connection), id] {
        g_dbus_connection_signal_unsubscribe(connection, id);
        g_object_unref(connection);
    });
}

Registration SessionBus::watch_name(char const* name, std::function<void(std::optional<std::string>)> on_change)
{
    auto* watcher = new NameWatcher { std::move(on_change) };
    guint const id = m_state->on_bus_thread([&] {
        return g_bus_watch_name_on_connection(
            m_state->connection, name, G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection*, char const*, char const* owner, gpointer data) {
                static_cast<NameWatcher*>(data)->on_change(std::string(owner));
            },
            [](GDBusConnection*, char const*, gpointer data) { static_cast<NameWatcher*>(data)->on_change(std::nullopt); }, watcher,
            [](gpointer data) { delete static_cast<NameWatcher*>(data); });
    });
    return Registration([id] { g_bus_unwatch_name(id); });
}

void SessionBus::close() { g_dbus_connection_close_sync(m_state->connection, nullptr, nullptr); }

}
