#pragma once

// Virtual displays: monitors that exist only in software. One worker thread per process owns every
// display object; callers talk to it through a VirtualDisplay handle, which is only the sending end
// of the worker's request channel.
//
//     auto handle = VirtualDisplay::create(ops);              // first call starts the worker
//     auto id = handle.create_display(config);               // blocks until the worker replies
//
// Handles may be copied and used from any thread. The library writes no log lines; its few messages
// go to standard output.

#include <virtual_display/backend.hpp>
#include <virtual_display/platform_ops.hpp>
#include <virtual_display/virtual_display_config.hpp>

#include <runtime/channel.hpp>
#include <zo/result.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace virtual_display {

inline constexpr std::string_view failed_to_send_event = "Failed to send event";
inline constexpr std::string_view failed_to_receive_response = "Failed to receive response";

struct CreateDisplay {
    VirtualDisplayConfig config;
    zo::runtime::OneshotSender<std::optional<uint32_t>> reply;
};

struct RemoveDisplay {
    uint32_t id { 0 };
};

using VirtualDisplayEvent = std::variant<CreateDisplay, RemoveDisplay>;

// CreateDisplay(VirtualDisplayConfig { ... }, Sender { .. }) or RemoveDisplay(7)
std::string debug_string(VirtualDisplayEvent const&);

class VirtualDisplay {
public:
    // Writes "Creating Virtual Display Manager..." to standard output and starts the worker with
    // `backend` unless this process has one already; the handle of a second call reaches no worker,
    // so its every request fails with "Failed to send event".
    static VirtualDisplay create(std::shared_ptr<VirtualDisplayBackend> backend);

    // A handle on the request channel of a worker that the caller runs itself (tests).
    explicit VirtualDisplay(zo::runtime::Sender<VirtualDisplayEvent> requests);

    // Any thread. Blocks until the worker replies: the display id, or nothing when the worker made
    // no display. Fails with "Failed to send event" or "Failed to receive response".
    [[nodiscard]] zo::Result<std::optional<uint32_t>> create_display(VirtualDisplayConfig config) const;

    // Any thread. Queues the removal and returns at once; whether the display existed is not said.
    [[nodiscard]] zo::Result<void> remove_display(uint32_t id) const;

private:
    zo::runtime::Sender<VirtualDisplayEvent> m_requests;
};

// Starts the process's worker around `requests` once (the PERIPHERAL_THREAD guard); on later calls
// `requests` is dropped.
void run_virtual_display_thread(zo::runtime::Receiver<VirtualDisplayEvent> requests, std::shared_ptr<VirtualDisplayBackend> backend);

// The worker side: it serves the requests with the back end, on the worker thread only.
class VirtualDisplayManager {
public:
    // Where the manager's standard-output lines go; each line comes without its line end.
    using LineWriter = std::function<void(std::string_view)>;

    VirtualDisplayManager(zo::runtime::Receiver<VirtualDisplayEvent> requests, std::shared_ptr<VirtualDisplayBackend> backend,
        LineWriter write_line = {});
    // Removes the displays still alive: once the manager is gone nobody could remove them.
    ~VirtualDisplayManager();
    VirtualDisplayManager(VirtualDisplayManager&&) noexcept;
    VirtualDisplayManager& operator=(VirtualDisplayManager&&) = delete;

    // Serves one request, waiting as long as it takes. False when no request can come any more (every
    // handle is gone) or the platform lacks what the worker needs; the worker then stops.
    bool handle_event();
    // Serves requests until handle_event says to stop.
    void run();


private:
    void write_line(std::string_view) const;

    zo::runtime::Receiver<VirtualDisplayEvent> m_requests;
    std::shared_ptr<VirtualDisplayBackend> m_backend;
    LineWriter m_write_line;
};

// The descriptor and settings for a configuration and identity number n, as the worker tells the
// platform.
VirtualDisplayDescriptor make_descriptor(VirtualDisplayConfig const&, uint32_t n);
VirtualDisplayMode make_mode(VirtualDisplayConfig const&);

}
