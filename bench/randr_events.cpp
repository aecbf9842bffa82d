// Prints "randr <nanoseconds>" (CLOCK_MONOTONIC, the clock Node's process.hrtime reads) for every
// RandR event the X server of DISPLAY sends, as any client that listens hears it: the moment a
// monitor change happened, for bench/plug_to_ready.mjs to hold the page's update against.

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>
#include <ctime>

int main()
{
    Display* x = XOpenDisplay(nullptr);
    if (!x) {
        std::fprintf(stderr, "cannot open the X display\n");
        return 2;
    }
    int event_base = 0;
    int error_base = 0;
    if (!XRRQueryExtension(x, &event_base, &error_base)) {
        std::fprintf(stderr, "the X server has no RandR\n");
        return 2;
    }
    XRRSelectInput(x, DefaultRootWindow(x), RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    std::printf("listening\n");
    std::fflush(stdout);
    while (true) {
        XEvent event;
        XNextEvent(x, &event);
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (event.type == event_base + RRScreenChangeNotify || event.type == event_base + RRNotify) {
            std::printf("randr %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            std::fflush(stdout);
        }
    }
}
