#pragma once

// The desktop window: a GTK 3 window holding one WebKitGTK web view that shows the page at
// zo://app/, served from the bundle's asset folder with a strict Content-Security-Policy. The page's
// runtime posts events through window.webkit.messageHandlers.zo; new renderings go back to it as
// calls of window.zoRuntime.update.
//
// UI thread only, after gtk_init.

#include <host/page.hpp>

#include <ui/dom.hpp>

#include <zo/result.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace zelo_orbyx::host {

struct WindowConfig {
    std::string title;
    // Inner sizes in physical pixels; the window divides them by the monitor's scale factor.
    int width { 800 };
    int height { 600 };
    int min_width { 800 };
    int min_height { 600 };
    bool resizable { true };
    bool decorated { true };
};

// The logical size for a physical one on a monitor with this scale factor, rounded up so that the
// window is never smaller than asked.
int logical_pixels(int physical, int scale_factor);

class WebWindow {
public:
    // Fails when index.html is missing from `assets_dir` (a broken installation).
    [[nodiscard]] static zo::Result<std::unique_ptr<WebWindow>> create(const WindowConfig&, zo::ui::Dom&, std::filesystem::path assets_dir);
    ~WebWindow();
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    GtkWindow* window() const;
    WebKitWebView* web_view() const;

    struct Frame {
        // The outer frame (decorations included) in logical pixels.
        double width { 0 };
        double height { 0 };
        double scale_factor { 1 };
    };
    // Zero sizes until the window is shown.
    Frame outer_frame() const;
    // Moves the outer frame's top-left corner to (x, y), physical pixels of the desktop.
    void move_outer_to(int x, int y);
    struct Area {
        int x { 0 };
        int y { 0 };
        int width { 0 };
        int height { 0 };
    };
    // The work area (the monitor less the desktop's panels, as the window manager reports it) of
    // the monitor under (x, y), in the physical pixels move_outer_to takes; nothing before the
    // window is realized or when no monitor is there.
    std::optional<Area> work_area_at(int x, int y) const;
    // Brings the window to the front, as when the user starts the hub again.
    void present();
    // An insensitive window takes no input (no clicks, no keys, no scrolling).
    void set_sensitive(bool sensitive);

    // Runs `fn` once, on the UI thread, when the page has first been painted: for start-up work the
    // window need not wait for.
    void on_first_paint(std::function<void()> fn);

    // Shows the window and runs GTK's main loop until the window is closed.
    void run();

private:
    struct Impl;
    explicit WebWindow(std::unique_ptr<Impl>);
    std::unique_ptr<Impl> m_impl;
};

}
