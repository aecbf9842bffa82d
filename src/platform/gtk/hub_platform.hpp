#pragma once

// The hub's whole platform for both hosts: the back end that back_end.hpp made for the session
// and, in the window, the GTK session's tray, dialogs and openers in place of the back end's own
// (gtk_desktop.hpp). With ZELO_ORBYX_DESKTOP=sim the window keeps the back end's dialogs, which are
// no windows of their own, so the hub's window takes no input while one is open, as under a real
// modal dialog. The pipe host keeps everything the back end made.
//
// UI thread only, after GTK has been initialised for the window.

#include <platform/platform.hpp>

#include <runtime/background.hpp>
#include <runtime/executor.hpp>
#include <zo/result.hpp>

#include <memory>

// As gtk.h declares it, so that this header needs no GTK include.
typedef struct _GtkWindow GtkWindow;

namespace zelo_orbyx::platform::gtk {

enum class Host { Pipe, Window };

class HubPlatform {
public:
    // What the platform knows of the window, shared with the dialogs that keep it insensitive.
    struct Window;

    // `ui` and `background` must outlive the platform.
    [[nodiscard]] static zo::Result<HubPlatform> create(zo::runtime::Executor& ui, zo::runtime::BackgroundRuntime& background, Host host);

    // Copies share every facility with this one.
    Platform const& platform() const { return m_platform; }

    // The hub's window once it exists, and nullptr before it goes. The desktop's dialogs take it as
    // their parent, and a simulated dialog opened before it existed makes it insensitive now.
    void set_window(GtkWindow* window);

private:
    HubPlatform(Platform platform, std::shared_ptr<Window> window);

    Platform m_platform;
    std::shared_ptr<Window> m_window;
};

}
