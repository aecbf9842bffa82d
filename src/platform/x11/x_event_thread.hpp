#pragma once

// One X connection read on a thread of its own: the display watch, the hot keys and the
// middle-button watch each keep a connection that only their thread reads, so that nothing they
// wait for can stall the window's own connection.

#include <zo/result.hpp>

#include <X11/Xlib.h>

#include <functional>
#include <memory>
#include <string>

namespace zo::os {
class PollThread;
}

namespace zelo_orbyx::platform::x11 {

class XEventThread {
public:
    // Runs on the thread for each event, with its connection.
    using OnEvent = std::function<void(::Display*, XEvent&)>;
    // Runs on the thread once the events that had arrived together are handled.
    using OnBatch = std::function<void()>;
    // Runs on the thread when it ends by itself (the server went away, or waiting failed), with why.
    using OnLost = std::function<void(std::string const& why)>;

    // Takes the connection, whatever the outcome; it is closed when the thread ends. `what` names
    // the thread in log lines and errors ("the display watch").
    [[nodiscard]] static zo::Result<std::unique_ptr<XEventThread>> start(
        ::Display* connection, std::string what, OnEvent on_event, OnBatch on_batch = {}, OnLost on_lost = {});
    // Stops the thread and waits for it. Not from the thread itself.
    ~XEventThread();

    XEventThread(XEventThread const&) = delete;
    XEventThread& operator=(XEventThread const&) = delete;

private:
    XEventThread() = default;

    std::unique_ptr<zo::os::PollThread> m_thread;
};

}
