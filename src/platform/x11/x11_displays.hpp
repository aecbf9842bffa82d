#pragma once

// The display facility of an X11 session, over XRandR 1.5: one display for each active RandR monitor
// (a monitor made with `xrandr --setmonitor` and no output included), with position, size, rotation
// and refresh rate from its first output's CRTC and mode, and its name, model number, UUID and id
// from that output's EDID. X reports pixels; the facts are in points, divided by the desktop's
// scale factor, which the X server does not know and the caller supplies.
//
// Threads: the facility is UI thread only and has its own connection to the X server. A watcher
// thread with a second connection hears RandR's change events and posts them to the UI executor.

#include <platform/platform.hpp>

#include <runtime/executor.hpp>

#include <functional>
#include <memory>
#include <string>

typedef struct _XDisplay Display;

namespace zelo_orbyx::platform::x11 {

class X11Displays final : public Displays {
public:
    // Fails with a message naming the back end when the display cannot be opened or the server
    // lacks RandR 1.5. `scale_factor` is asked at every listing; `ui` must outlive the facility.
    [[nodiscard]] static zo::Result<std::shared_ptr<X11Displays>> create(zo::runtime::Executor& ui, std::function<double()> scale_factor);
    ~X11Displays() override;

    zo::Result<std::vector<DisplayFacts>> active_displays() override;
    zo::Result<Registration> watch_changes(std::function<void()> on_change) override;

    // Tells the watchers as RandR would: for changes the server sends no event for (logical
    // monitors). UI thread.
    void tell_watchers();

    struct State;

private:
    explicit X11Displays(std::unique_ptr<State>);
    std::unique_ptr<State> m_state;
};

// Makes RandR and X protocol errors on the back end's own connections a log line instead of Xlib's
// default, which ends the process. Once per process, before the first connection. Errors on other
// connections (GDK's, WebKit's) go to the handler that was there before: the process has one
// handler, and GDK's is what makes its own error traps work, so taking its place logged errors GDK
// expects and ignores (a GLX window already gone) as the hub's.
void install_x_error_handler();
// XOpenDisplay and XCloseDisplay for the back end's connections, whose errors its handler reports.
::Display* open_x_connection(char const* name);
void close_x_connection(::Display*);

// The code of the last X error this thread heard since the last reset (0 for none); a request's
// error arrives once the server has answered, after XSync.
void reset_x_error();
int last_x_error();

}
