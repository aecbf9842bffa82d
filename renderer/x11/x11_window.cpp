#include <x11/x11.hpp>
#include <x11/x11_common.hpp>

#include <linux_displays/edid.hpp>
#include <linux_displays/x11_outputs.hpp>

#include <epoxy/egl.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/Xpresent.h>
#include <X11/extensions/Xrandr.h>

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <set>

namespace zo::renderer::x11 {

namespace {

class X11Window final : public NativeWindow {
public:
    X11Window(::Display* x, ::Window window, int visual, Size size, Atom close)
        : m_x(x)
        , m_window(window)
        , m_visual(visual)
        , m_size(size)
        , m_close(close)
    {
        int event = 0;
        int error = 0;
        if (XPresentQueryExtension(x, &m_present, &event, &error)) {
            XPresentSelectInput(x, window, PresentCompleteNotifyMask);
            m_presents = true;
        }
    }
    ~X11Window() override
    {
        XDestroyWindow(m_x, m_window);
        XCloseDisplay(m_x);
    }

    unsigned egl_platform() const override { return EGL_PLATFORM_X11_KHR; }
    void* egl_display() const override { return m_x; }
    void* egl_window() override { return &m_window; }
    int visual_id() const override { return m_visual; }
    Size size() const override { return m_size; }
    int event_descriptor() const override { return ConnectionNumber(m_x); }

    void place(Rect monitor) override
    {
        XMoveResizeWindow(m_x, m_window, monitor.x, monitor.y, monitor.width, monitor.height);
        XFlush(m_x);
    }

    bool reports_presentation() const override { return m_presents; }

    // The swap's pixels went out on this connection before the request, and the server takes its
    // requests in order: the first refresh after the request is the first that scans them out. A
    // divisor of 1 makes it that refresh; without one the server would answer at once.
    void sent(uint64_t frame) override
    {
        if (!m_presents)
            return;
        XPresentNotifyMSC(m_x, m_window, static_cast<uint32_t>(frame), 0, 1, 0);
        XFlush(m_x);
        m_sent = frame;
    }

    std::vector<WindowEvent> events() override
    {
        std::vector<WindowEvent> events;
        while (XPending(m_x)) {
            XEvent event;
            XNextEvent(m_x, &event);
            if (event.type == GenericEvent && event.xcookie.extension == m_present) {
                if (auto shown = presented(event))
                    events.push_back(*shown);
                continue;
            }
            switch (event.type) {
            case Expose:
                if (event.xexpose.count == 0)
                    events.push_back({ WindowEvent::Kind::Exposed, m_size });
                break;
            case ConfigureNotify: {
                Size const size { static_cast<uint32_t>(event.xconfigure.width), static_cast<uint32_t>(event.xconfigure.height) };
                if (size != m_size) {
                    m_size = size;
                    events.push_back({ WindowEvent::Kind::Resized, m_size });
                }
                break;
            }
            case ButtonPress:
                if (event.xbutton.button == Button1) {
                    m_dragging = true;
                    m_last_x = event.xbutton.x;
                    m_last_y = event.xbutton.y;
                }
                break;
            case ButtonRelease:
                if (event.xbutton.button == Button1)
                    m_dragging = false;
                break;
            case MotionNotify:
                if (m_dragging) {
                    WindowEvent drag { WindowEvent::Kind::Dragged, m_size, static_cast<double>(event.xmotion.x - m_last_x),
                        static_cast<double>(event.xmotion.y - m_last_y) };
                    m_last_x = event.xmotion.x;
                    m_last_y = event.xmotion.y;
                    events.push_back(drag);
                }
                break;
            case KeyPress: {
                // R, or Home, centres the wall on the view.
                KeySym const key = XLookupKeysym(&event.xkey, 0);
                if (key == XK_r || key == XK_Home)
                    events.push_back({ WindowEvent::Kind::Recenter, m_size });
                break;
            }
            case ClientMessage:
                if (static_cast<Atom>(event.xclient.data.l[0]) == m_close)
                    events.push_back({ WindowEvent::Kind::Closed, m_size });
                break;
            default:
                break;
            }
        }
        return events;
    }

private:
    std::optional<WindowEvent> presented(XEvent& event)
    {
        if (!XGetEventData(m_x, &event.xcookie))
            return std::nullopt;
        std::optional<WindowEvent> shown;
        auto const* complete = static_cast<XPresentCompleteNotifyEvent const*>(event.xcookie.data);
        if (event.xcookie.evtype == PresentCompleteNotify && complete->kind == PresentCompleteKindNotifyMSC && complete->window == m_window) {
            // The serial holds the frame's number modulo 2^32; the newest frame sent with those
            // bits is the one it means.
            uint64_t frame = (m_sent & ~uint64_t { 0xffffffff }) | complete->serial_number;
            if (frame > m_sent)
                frame -= uint64_t { 1 } << 32;
            // The server's times are its monotonic clock in microseconds, the steady clock's own on
            // Linux; a server on another machine gives times of its own, which are left out.
            auto const at = std::chrono::steady_clock::time_point(std::chrono::microseconds(complete->ust));
            if (std::chrono::abs(at - std::chrono::steady_clock::now()) < std::chrono::seconds(1)) {
                shown = WindowEvent { WindowEvent::Kind::Presented, m_size };
                shown->frame = frame;
                shown->shown_at = at;
                shown->refresh = complete->msc;
            }
        }
        XFreeEventData(m_x, &event.xcookie);
        return shown;
    }

    ::Display* m_x;
    ::Window m_window;
    int m_visual;
    Size m_size;
    Atom m_close;
    int m_present { 0 };
    bool m_presents { false };
    uint64_t m_sent { 0 };
    bool m_dragging { false };
    int m_last_x { 0 };
    int m_last_y { 0 };
};

class X11WindowSystem final : public WindowSystem {
public:
    explicit X11WindowSystem(::Display* x)
        : m_x(x)
    {
    }
    ~X11WindowSystem() override { XCloseDisplay(m_x); }

    std::string name() const override { return fmt::format("X11 (display {})", DisplayString(m_x)); }

    zo::Result<std::vector<Monitor>> monitors() override
    {
        ::Window const root = DefaultRootWindow(m_x);
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(m_x, root);
        if (!resources)
            return zo::make_error("x11: the X server gave no screen resources");
        int count = 0;
        XRRMonitorInfo* listed = XRRGetMonitors(m_x, root, True, &count);
        std::vector<Monitor> monitors;
        std::set<uint32_t> taken;
        // The ids are made as the hub makes them: from the connector and the EDID, a clash moving
        // the later monitor to the next free id, in the X server's order.
        for (int i = 0; i < count; ++i) {
            auto const& info = listed[i];
            std::string connector = zo::linux_displays::atom_name(m_x, info.name);
            std::optional<zo::linux_displays::Edid> edid;
            if (info.noutput > 0) {
                if (XRROutputInfo* output = XRRGetOutputInfo(m_x, resources, info.outputs[0])) {
                    connector = std::string(output->name, static_cast<size_t>(output->nameLen));
                    edid = zo::linux_displays::parse_edid(zo::linux_displays::edid_of(m_x, info.outputs[0]));
                    XRRFreeOutputInfo(output);
                }
            }
            uint32_t const id = zo::linux_displays::claim_display_id(taken, zo::linux_displays::display_id(connector, edid));
            monitors.push_back({ id, connector,
                { info.x, info.y, static_cast<uint32_t>(std::max(info.width, 0)), static_cast<uint32_t>(std::max(info.height, 0)) }, info.primary != 0 });
        }
        if (listed)
            XRRFreeMonitors(listed);
        XRRFreeScreenResources(resources);
        if (!monitors.empty() && std::none_of(monitors.begin(), monitors.end(), [](auto const& monitor) { return monitor.primary; }))
            monitors.front().primary = true;
        return monitors;
    }

    zo::Result<std::unique_ptr<NativeWindow>> open(Rect monitor, WindowMode mode) override
    {
        ::Display* x = XOpenDisplay(DisplayString(m_x));
        if (!x)
            return zo::make_error("x11: cannot open a connection for the window");
        int const screen = DefaultScreen(x);
        ::Window const root = RootWindow(x, screen);
        XSetWindowAttributes attributes {};
        attributes.background_pixel = BlackPixel(x, screen);
        attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask | Button1MotionMask | KeyPressMask;
        unsigned long mask = CWBackPixel | CWEventMask;
        Rect place = monitor;
        if (mode == WindowMode::Glasses) {
            // Above everything and left alone by the window manager, so that it covers the
            // monitor exactly and for good.
            attributes.override_redirect = True;
            mask |= CWOverrideRedirect;
        } else {
            place.width = std::max<uint32_t>(monitor.width * 2 / 3, 320);
            place.height = std::max<uint32_t>(monitor.height * 2 / 3, 200);
            place.x = monitor.x + static_cast<int32_t>(monitor.width - std::min(place.width, monitor.width)) / 2;
            place.y = monitor.y + static_cast<int32_t>(monitor.height - std::min(place.height, monitor.height)) / 2;
        }
        ::Window const window = XCreateWindow(x, root, place.x, place.y, place.width, place.height, 0, CopyFromParent, InputOutput,
            CopyFromParent, mask, &attributes);
        Atom const close = XInternAtom(x, "WM_DELETE_WINDOW", False);
        if (mode == WindowMode::Ordinary) {
            XStoreName(x, window, "Zelo Orbyx AR space");
            XClassHint hint { const_cast<char*>("zelo_ar_space"), const_cast<char*>("zelo_ar_space") };
            XSetClassHint(x, window, &hint);
            Atom protocols[] = { close };
            XSetWMProtocols(x, window, protocols, 1);
            // Placed on the chosen desktop, not wherever the window manager would put it.
            XSizeHints* hints = XAllocSizeHints();
            hints->flags = USPosition | USSize | PMinSize;
            hints->x = place.x;
            hints->y = place.y;
            hints->width = static_cast<int>(place.width);
            hints->height = static_cast<int>(place.height);
            hints->min_width = 160;
            hints->min_height = 100;
            XSetWMNormalHints(x, window, hints);
            XFree(hints);
        } else {
            XStoreName(x, window, "Zelo Orbyx AR space (glasses)");
        }
        XMapRaised(x, window);
        XSync(x, False);
        int const visual = static_cast<int>(XVisualIDFromVisual(DefaultVisual(x, screen)));
        return std::unique_ptr<NativeWindow>(new X11Window(x, window, visual, { place.width, place.height }, close));
    }

private:
    ::Display* m_x;
};

}

zo::Result<std::unique_ptr<WindowSystem>> open_window_system()
{
    install_error_handler();
    char const* name = std::getenv("DISPLAY");
    ::Display* x = XOpenDisplay(nullptr);
    if (!x)
        return zo::make_error(fmt::format("x11: cannot open the X display \"{}\"", name ? name : ""));
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XRRQueryExtension(x, &event_base, &error_base) || !XRRQueryVersion(x, &major, &minor) || major < 1 || (major == 1 && minor < 5)) {
        XCloseDisplay(x);
        return zo::make_error(fmt::format("x11: the X server lacks RandR 1.5 (it has {}.{})", major, minor));
    }
    return std::unique_ptr<WindowSystem>(new X11WindowSystem(x));
}

}
