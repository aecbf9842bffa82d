#include <virtual_display/virtual_display.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace virtual_display {

namespace {

// Set once the process's worker thread has been started.
std::atomic<bool> PERIPHERAL_THREAD { false };

}

VirtualDisplay VirtualDisplay::create(std::shared_ptr<VirtualDisplayBackend> backend)
{
    std::fputs("INFO: Creating Virtual Display Manager...\n", stdout);
    std::fflush(stdout);
    auto [sender, receiver] = zo::runtime::channel<VirtualDisplayEvent>();
    run_virtual_display_thread(std::move(receiver), std::move(backend));
    return VirtualDisplay(std::move(sender));
}

VirtualDisplay::VirtualDisplay(zo::runtime::Sender<VirtualDisplayEvent> requests)
    : m_requests(std::move(requests))
{
}

zo::Result<std::optional<uint32_t>> VirtualDisplay::create_display(VirtualDisplayConfig config) const
{
    auto [reply, response] = zo::runtime::oneshot<std::optional<uint32_t>>();
    if (!m_requests.send(CreateDisplay { std::move(config), std::move(reply) }))
        return zo::make_error(std::string(failed_to_send_event));
    auto answer = response.recv_blocking();
    if (!answer)
        return zo::make_error(std::string(failed_to_receive_response));
    return *answer;
}

zo::Result<void> VirtualDisplay::remove_display(uint32_t id) const
{
    if (!m_requests.send(RemoveDisplay { id }))
        return zo::make_error(std::string(failed_to_send_event));
    return {};
}

void run_virtual_display_thread(zo::runtime::Receiver<VirtualDisplayEvent> requests, std::shared_ptr<VirtualDisplayBackend> backend)
{
    if (PERIPHERAL_THREAD.exchange(true))
        return;
    try {
        std::thread([requests = std::move(requests), backend = std::move(backend)]() mutable {
            VirtualDisplayManager manager(std::move(requests), std::move(backend));
            manager.run();
        }).detach();
    } catch (std::system_error const&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

}
