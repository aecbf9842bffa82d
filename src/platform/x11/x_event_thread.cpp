#include <platform/x11/x_event_thread.hpp>
#include <platform/x11/x11_displays.hpp>

#include <system/os.hpp>
#include <system/os_error.hpp>
#include <zo/log.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include <poll.h>
#include <unistd.h>

namespace zelo_orbyx::platform::x11 {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::platform::linux";

void read_events(::Display* x, int wake_fd, std::string const& what, XEventThread::OnEvent const& on_event,
    XEventThread::OnBatch const& on_batch, XEventThread::OnLost const& on_lost)
{
    std::string lost;
    for (;;) {
        // Events read along with a reply on another path wait in Xlib's queue, not on the socket.
        if (XPending(x) == 0) {
            pollfd watched[2] = { { ConnectionNumber(x), POLLIN, 0 }, { wake_fd, POLLIN, 0 } };
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                lost = fmt::format("waiting for the X server failed: {}", zo::os::os_error_display(errno));
                break;
            }
            if (watched[1].revents)
                break;
            if (watched[0].revents & (POLLHUP | POLLERR)) {
                lost = "the X server went away";
                break;
            }
        }
        while (XPending(x) > 0) {
            XEvent event;
            XNextEvent(x, &event);
            on_event(x, event);
        }
        if (on_batch)
            on_batch();
    }
    close_x_connection(x);
    if (!lost.empty()) {
        zo::log::error(log_target, "x11: {} stopped: {}", what, lost);
        if (on_lost)
            on_lost(lost);
    }
}

}

zo::Result<std::unique_ptr<XEventThread>> XEventThread::start(
    ::Display* connection, std::string what, OnEvent on_event, OnBatch on_batch, OnLost on_lost)
{
    std::unique_ptr<XEventThread> thread(new XEventThread);
    if (zo::os::pipe_cloexec(thread->m_wake) != 0) {
        close_x_connection(connection);
        return zo::make_error(fmt::format("x11: cannot make the wake pipe of {}: {}", what, zo::os::os_error_display(errno)));
    }
    XFlush(connection);
    try {
        thread->m_thread = std::thread(read_events, connection, thread->m_wake[0], what, std::move(on_event), std::move(on_batch), std::move(on_lost));
    } catch (std::system_error const& error) {
        close_x_connection(connection);
        return zo::make_error(fmt::format("x11: cannot start the thread of {}: {}", what, error.what()));
    }
    return thread;
}

XEventThread::~XEventThread()
{
    if (m_thread.joinable()) {
        char const stop = 's';
        while (::write(m_wake[1], &stop, 1) < 0 && errno == EINTR) { }
        m_thread.join();
    }
    for (int fd : m_wake) {
        if (fd >= 0)
            ::close(fd);
    }
}

}
