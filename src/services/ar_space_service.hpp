#pragma once

// VuVuzevService: the hub's end of the link to the AR-space renderer. It serves the renderer socket,
// keeps the sending half of the newest renderer connection for send_event, forwards every message
// the renderers send (and Connected / Disconnected, which it makes up itself) to one listener, and
// launches the renderer through its SidecarProcess.
//
// The root holds the one instance in a shared handle; pages lock it for one call at a time. Copies
// share the slots, the server and the renderer supervisor, so a copy taken under the handle's lock
// can wait for a write without holding the handle. Dropping the service or a copy never stops the
// server.
//
// Threads: set_listener, remove_listener, start_ar_space and send_event_spawn belong to the UI
// thread. send_event may be called from any thread but the background runtime's; it waits for the
// write. The accept task, the reader tasks and
// the writes run on the background runtime, and no write holds one of its threads while a renderer
// does not read.
// The background runtime must outlive every copy.

#include <renderer_process/side_car_process.hpp>

#include <common_zox/cli_args.hpp>
#include <common_zox/client_message.hpp>
#include <common_zox/server_message.hpp>

#include <runtime/background.hpp>
#include <runtime/channel.hpp>
#include <runtime/executor.hpp>
#include <runtime/shared.hpp>
#include <runtime/task.hpp>

#include <zo/result.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelo_orbyx::services {

namespace detail {
class WriteHalf;
struct SharedState;
}

using ClientMessageSender = zo::runtime::Sender<common_zox::ClientMessage>;

// The line send_event_spawn logs at Error level, "<what>: <cause>", for a message that no renderer
// took. Define it once, as a constant next to the caller's log target.
struct UnsentLog {
    std::string_view log_target;
    std::string_view what;
};

// What send_event_spawn does with a message that no renderer took (none has connected yet): log it,
// or drop it without a word. A write that fails is logged by the service whichever is chosen.
class IfUnsent {
public:
    // "Error sending event: <cause>", the service's own line.
    static IfUnsent log_as_event();
    // `line` must live as long as the hub does.
    static constexpr IfUnsent log(UnsentLog const& line) { return IfUnsent(&line); }
    static IfUnsent log(UnsentLog&&) = delete;
    static constexpr IfUnsent stay_quiet() { return IfUnsent(nullptr); }

    // Null when quiet.
    UnsentLog const* line() const { return m_line; }

private:
    constexpr explicit IfUnsent(UnsentLog const* line)
        : m_line(line)
    {
    }
    // A pointer, so that the queue keeps the send's completion without an allocation.
    UnsentLog const* m_line;
};

class VuVuzevService {
public:
    // How long a write waits for a renderer that does not read before it gives up.
    static constexpr std::chrono::milliseconds default_send_timeout { 5000 };

    // The service of a packaged hub: the renderer is the ZELO_AR_SPACE asset of the running bundle.
    // No socket server yet. UI thread.
    static VuVuzevService create(zo::runtime::BackgroundRuntime& background);

    // The same with the renderer at `renderer_path`.
    VuVuzevService(std::string renderer_path, zo::runtime::BackgroundRuntime& background);

    // Stores the listener (the one before is dropped); the first call starts the socket server.
    void set_listener(ClientMessageSender listener);
    // Drops the listener; messages that arrive meanwhile are lost. The server keeps running.
    void remove_listener();

    // Launches the renderer with "--", "--json" and the record's JSON text, unless one is running.
    // Returns at once; launch failures reach `notices`, and what the running renderer tells the user
    // `words`.
    void start_ar_space(
        common_zox::CliArgs const& arguments, std::optional<ar_space::NoticeSender> notices, std::optional<ar_space::WordsSender> words = std::nullopt);

    // Writes the message to the newest renderer connection. "Sender is not available" when no
    // renderer has connected yet. A failed write (the renderer went away, or did not read within
    // the send timeout) is logged and counts as success. Waits for the write: any thread but the
    // background runtime's, which does the writing.
    [[nodiscard]] zo::Result<void> send_event(common_zox::ServerMessage const& message);

    // send_event done on the background runtime, awaited from a task: the calling thread never waits
    // for the renderer. Messages sent this way are written in the order of the calls. For a caller
    // that needs the outcome; the others use send_event_spawn.
    zo::runtime::Async<zo::Result<void>> send_event_async(common_zox::ServerMessage message);

    // The pages' send: returns at once, and the message is queued behind those sent before it in
    // any way. A message that no renderer took is dealt with as `if_unsent` says. UI thread.
    void send_event_spawn(common_zox::ServerMessage message, IfUnsent if_unsent = IfUnsent::log_as_event());

    // The renderer supervisor: `sidecar().stop()` kills a running renderer.
    ar_space::SidecarProcess const& sidecar() const { return m_sidecar; }

    // For tests of a renderer that stops reading; applies to every copy.
    void set_send_timeout(std::chrono::milliseconds timeout);

private:
    void start_server_if_needed();

    ar_space::SidecarProcess m_sidecar;
    std::shared_ptr<detail::SharedState> m_shared;
};

}
