#include <platform/x11/x_event_thread.hpp>
#include <platform/x11/x11_displays.hpp>

#include <system/os_error.hpp>
#include <system/poll_thread.hpp>
#include <zo/log.hpp>

#include <fmt/format.h>

#include <utility>

namespace zelo_orbyx::platform::x11 {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::platform::linux";

// The connection, read and closed on the thread.
class Reader final : public zo::os::PollThread::Loop {
public:
    Reader(::Display* x, std::string what, XEventThread::OnEvent on_event, XEventThread::OnBatch on_batch, XEventThread::OnLost on_lost)
        : m_x(x)
        , m_what(std::move(what))
        , m_on_event(std::move(on_event))
        , m_on_batch(std::move(on_batch))
        , m_on_lost(std::move(on_lost))
    {
    }
    Reader(Reader const&) = delete;
    Reader& operator=(Reader const&) = delete;
    ~Reader() override
    {
        if (m_x)
            close_x_connection(m_x);
    }

    zo::Result<void> prepare(Round& round) override
    {
        // Events read along with a reply on another path wait in Xlib's queue, not on the socket.
        if (XPending(m_x) > 0)
            round.skip_wait = true;
        else
            round.watched.push_back({ .fd = ConnectionNumber(m_x) });
        return {};
    }

    zo::Result<void> ready(Round const&) override
    {
        while (XPending(m_x) > 0) {
            XEvent event;
            XNextEvent(m_x, &event);
            m_on_event(m_x, event);
        }
        if (m_on_batch)
            m_on_batch();
        return {};
    }

    void lost(Lost const& why) override
    {
        std::string const reason = why.cause == Lost::Cause::WaitFailed
            ? fmt::format("waiting for the X server failed: {}", zo::os::os_error_display(why.error))
            : std::string("the X server went away");
        close_x_connection(std::exchange(m_x, nullptr));
        zo::log::error(log_target, "x11: {} stopped: {}", m_what, reason);
        if (m_on_lost)
            m_on_lost(reason);
    }

private:
    ::Display* m_x;
    std::string m_what;
    XEventThread::OnEvent m_on_event;
    XEventThread::OnBatch m_on_batch;
    XEventThread::OnLost m_on_lost;
};

}

zo::Result<std::unique_ptr<XEventThread>> XEventThread::start(
    ::Display* connection, std::string what, OnEvent on_event, OnBatch on_batch, OnLost on_lost)
{
    XFlush(connection);
    zo::os::PollThread::Texts const texts {
        .cannot_make_wake = fmt::format("x11: cannot make the wake pipe of {}", what),
        .cannot_start_thread = fmt::format("x11: cannot start the thread of {}", what),
    };
    auto started = ZO_TRY(zo::os::PollThread::start(
        std::make_unique<Reader>(connection, std::move(what), std::move(on_event), std::move(on_batch), std::move(on_lost)), texts));
    std::unique_ptr<XEventThread> thread(new XEventThread);
    thread->m_thread = std::move(started);
    return thread;
}

XEventThread::~XEventThread() = default;

}
