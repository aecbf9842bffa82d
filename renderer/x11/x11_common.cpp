#include <x11/x11.hpp>
#include <x11/x11_common.hpp>

#include <zo/log.hpp>

#include <X11/Xlib.h>

#include <mutex>

namespace zo::renderer::x11 {

namespace {

int log_error(::Display* x, XErrorEvent* event)
{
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
