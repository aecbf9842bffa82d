#include <platform/linux/display_watchers.hpp>
#include <linux_displays/edid.hpp>
#include <linux_displays/x11_outputs.hpp>
#include <platform/x11/x11_displays.hpp>
#include <platform/x11/x11_virtual_displays.hpp>
#include <platform/x11/x_event_thread.hpp>

#include <zo/log.hpp>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace zelo_orbyx::platform::x11 {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::platform::linux::displays";

// Kept per thread because Xlib calls the handler on the thread that reads the error, so an error
// on the event thread does not disturb a check made elsewhere.
thread_local int t_last_x_error = 0;

std::mutex g_connections_mutex;
std::set<::Display*> g_connections;
XErrorHandler g_previous_handler = nullptr;

int log_x_error(::Display* display, XErrorEvent* event)
{
    bool ours = false;
    {
        std::lock_guard lock(g_connections_mutex);
        ours = g_connections.contains(display);
    }
    if (!ours && g_previous_handler)
        return g_previous_handler(display, event);
    t_last_x_error = event->error_code;
    char text[256] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    zo::log::error(log_target, "X error: {} (request {}.{})", text, static_cast<int>(event->request_code), static_cast<int>(event->minor_code));
    return 0;
}

// The pixel clock divided by the pixels of a whole frame, blanking included: 71712000 / (1440 *
// 830) = 60 Hz for a 1280x800 mode with those totals. A mode without totals gives 0 instead of a
// division by zero.
float refresh_rate_of(XRRModeInfo const& mode)
{
    if (mode.hTotal == 0 || mode.vTotal == 0)
        return 0;
    double rate = static_cast<double>(mode.dotClock) / (static_cast<double>(mode.hTotal) * static_cast<double>(mode.vTotal));
    if (mode.modeFlags & RR_DoubleScan)
        rate /= 2;
    // An interlaced frame is sent as two fields, so the screen is swept twice per frame; a
    // double-scanned one draws its lines twice and takes twice as long.
    if (mode.modeFlags & RR_Interlace)
        rate *= 2;
    return static_cast<float>(rate);
}

float degrees_of(Rotation rotation)
{
    // The mask keeps the four rotation bits and drops the reflection bits, which would otherwise
    // make a mirrored, turned monitor match no case.
    switch (rotation & 0xf) {
    case RR_Rotate_90:
        return 90;
    case RR_Rotate_180:
        return 180;
    case RR_Rotate_270:
        return 270;
    default:
        return 0;
    }
}

}

// X errors arrive late, so a caller resets the code, sends its requests, waits for the server with
// XSync and then reads last_x_error() on the same thread. 0 means that no error came.
void reset_x_error() { t_last_x_error = 0; }
int last_x_error() { return t_last_x_error; }

void install_x_error_handler()
{
    static std::once_flag once;
    std::call_once(once, [] { g_previous_handler = XSetErrorHandler(log_x_error); });
}

::Display* open_x_connection(char const* name)
{
    ::Display* x = XOpenDisplay(name);
    if (x) {
        std::lock_guard lock(g_connections_mutex);
        g_connections.insert(x);
    }
    return x;
}

void close_x_connection(::Display* x)
{
    {
        std::lock_guard lock(g_connections_mutex);
        g_connections.erase(x);
    }
    XCloseDisplay(x);
}

struct X11Displays::State {
    std::function<double()> scale_factor;
    ::Display* x { nullptr };
    Window root { None };
    std::shared_ptr<linux_common::DisplayWatchers> watchers = std::make_shared<linux_common::DisplayWatchers>();
    std::function<void()> tell_watchers;
    // Declared after `x` so that it stops before that connection closes.
    std::unique_ptr<XEventThread> watcher;

    ~State()
    {
        watcher.reset();
        if (x)
            close_x_connection(x);
    }
};

namespace {

// Hears RandR's events on a connection of its own and tells the watchers of each batch of changes.
zo::Result<std::unique_ptr<XEventThread>> watch_randr(::Display* x, int event_base, std::function<void()> tell)
{
    XRRSelectInput(x, DefaultRootWindow(x), RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    // Shared by the two callbacks below: the first notes that something changed, the second tells
    // once and clears the note. Plugging one monitor can send screen, CRTC and output events,
    // which should not each cause a new listing.
    auto changed = std::make_shared<bool>(false);
    return XEventThread::start(
        x, "the display watch",
        [event_base, changed](::Display*, XEvent& event) {
            // RandR's event numbers start at a base the server assigns. CRTC and output changes
            // both arrive as RRNotify.
            if (event.type == event_base + RRScreenChangeNotify || event.type == event_base + RRNotify) {
                // Brings Xlib's stored screen size up to date, for this connection alone.
                XRRUpdateConfiguration(&event);
                *changed = true;
            }
        },
        [changed, tell = std::move(tell)] {
            if (std::exchange(*changed, false))
                tell();
        });
}

}

zo::Result<std::shared_ptr<X11Displays>> X11Displays::create(zo::runtime::Executor& ui, std::function<double()> scale_factor)
{
    install_x_error_handler();
    auto state = std::make_unique<State>();
    state->tell_watchers = state->watchers->teller(ui);
    state->scale_factor = std::move(scale_factor);
    state->x = open_x_connection(nullptr);
    if (!state->x)
        return zo::make_error(fmt::format("x11: cannot open the X display \"{}\"", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ""));
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XRRQueryExtension(state->x, &event_base, &error_base) || !XRRQueryVersion(state->x, &major, &minor) || major < 1
        || (major == 1 && minor < 5))
        return zo::make_error(fmt::format("x11: the X server lacks RandR 1.5 (it has {}.{})", major, minor));
    state->root = DefaultRootWindow(state->x);

    ::Display* watch_connection = open_x_connection(DisplayString(state->x));
    if (!watch_connection)
        return zo::make_error("x11: cannot open a second connection to the X display for its changes");
    state->watcher = ZO_TRY(watch_randr(watch_connection, event_base, state->tell_watchers));
    return std::shared_ptr<X11Displays>(new X11Displays(std::move(state)));
}

X11Displays::X11Displays(std::unique_ptr<State> state)
    : Displays("x11")
    , m_state(std::move(state))
{
}

X11Displays::~X11Displays() = default;

zo::Result<std::vector<DisplayFacts>> X11Displays::active_displays()
{
    ::Display* x = m_state->x;
    double scale = m_state->scale_factor ? m_state->scale_factor() : 1.0;
    if (!std::isfinite(scale) || scale <= 0)
        scale = 1.0;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(x, m_state->root);
    if (!resources)
        return zo::make_error("x11: the X server gave no screen resources");
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(x, m_state->root, True, &count);

    std::vector<DisplayFacts> listed;
    std::set<uint32_t> taken;
    for (int i = 0; i < count; ++i) {
        auto const& monitor = monitors[i];
        std::string connector = zo::linux_displays::atom_name(x, monitor.name);
        std::optional<zo::linux_displays::Edid> edid;
        // The hub's own virtual displays say in their mode's or monitor's name what they are.
        auto made_here = parse_virtual_name(connector);
        DisplayFacts facts;
        if (monitor.noutput > 0) {
            if (XRROutputInfo* output = XRRGetOutputInfo(x, resources, monitor.outputs[0])) {
                connector = std::string(output->name, static_cast<size_t>(output->nameLen));
                auto const blob = zo::linux_displays::edid_of(x, monitor.outputs[0]);
                edid = zo::linux_displays::parse_edid(blob);
                if (output->crtc) {
                    if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(x, resources, output->crtc)) {
                        facts.rotation = degrees_of(crtc->rotation);
                        for (int m = 0; m < resources->nmode; ++m) {
                            auto const& mode = resources->modes[m];
                            if (mode.id != crtc->mode)
                                continue;
                            facts.refresh_rate = refresh_rate_of(mode);
                            if (!made_here)
                                made_here = parse_virtual_name(std::string_view(mode.name, mode.nameLength));
                        }
                        XRRFreeCrtcInfo(crtc);
                    }
                }
                XRRFreeOutputInfo(output);
            }
        }
        facts.id = zo::linux_displays::claim_display_id(taken, zo::linux_displays::display_id(connector, edid));
        double const own_scale = made_here ? made_here->scale : scale;
        facts.origin_x = monitor.x / own_scale;
        facts.origin_y = monitor.y / own_scale;
        facts.points_wide = static_cast<uint32_t>(std::lround(monitor.width / own_scale));
        facts.points_high = static_cast<uint32_t>(std::lround(monitor.height / own_scale));
        facts.screen = DisplayFacts::Screen { .scale_factor = own_scale, .localized_name = made_here ? made_here->name : zo::linux_displays::friendly_name(edid, connector) };
        facts.model_number = edid ? edid->product_code : 0;
        facts.uuid = zo::linux_displays::display_uuid(connector, edid);
        facts.is_main = monitor.primary != 0;
        listed.push_back(std::move(facts));
    }
    if (monitors)
        XRRFreeMonitors(monitors);
    XRRFreeScreenResources(resources);

    // Without a primary output the first monitor is the main one, as the desktop treats it.
    if (!listed.empty() && std::none_of(listed.begin(), listed.end(), [](auto const& facts) { return facts.is_main; }))
        listed.front().is_main = true;
    return listed;
}

zo::Result<Registration> X11Displays::watch_changes(std::function<void()> on_change) { return m_state->watchers->add(std::move(on_change)); }

// Runs the same function the event watch calls after a batch, so a change announced by a caller
// reaches the same watchers as one RandR reported.
void X11Displays::tell_watchers() { m_state->tell_watchers(); }

}
