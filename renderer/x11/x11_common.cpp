#include <x11/x11.hpp>
#include <x11/x11_common.hpp>

#include <zo/log.hpp>

#include <X11/Xlib.h>

#include <atomic>
#include <mutex>

namespace zo::renderer::x11 {

namespace {

// A fault that repeats with every frame would fill the hub's log.
constexpr int logged_errors = 20;
std::atomic<int> s_errors { 0 };

int log_error(::Display* x, XErrorEvent* event)
{
    int const count = ++s_errors;
    if (count > logged_errors) {
        if (count == logged_errors + 1)
            zo::log::error("zo::renderer::x11", "further X errors are not logged");
        return 0;
    }
    char text[256] = {};
    XGetErrorText(x, event->error_code, text, sizeof text);
    zo::log::error("zo::renderer::x11", "X error: {} (request {}.{})", text, static_cast<int>(event->request_code), static_cast<int>(event->minor_code));
    return 0;
}

}

void init_threads() { XInitThreads(); }

void install_error_handler()
{
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(log_error); });
}

}
