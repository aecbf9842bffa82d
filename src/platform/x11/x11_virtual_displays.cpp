#include <linux_displays/edid.hpp>
#include <platform/x11/x11_displays.hpp>
#include <platform/x11/x11_virtual_displays.hpp>

#include <zo/log.hpp>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

namespace zelo_orbyx::platform::x11 {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::platform::linux::virtual_displays";

// X sizes the screen in millimetres too; 96 dots per inch is what servers assume without a monitor.
int millimetres(int pixels) { return std::max(1, static_cast<int>(std::lround(pixels * 25.4 / 96))); }

bool starts_with_prefix(char const* name, int length)
{
    return length >= static_cast<int>(virtual_name_prefix.size()) && std::string_view(name, static_cast<size_t>(length)).starts_with(virtual_name_prefix);
}

}

std::string virtual_name(VirtualName const& name) { return fmt::format("{}{}:{}:{}", virtual_name_prefix, name.serial, name.scale, name.name); }

std::optional<VirtualName> parse_virtual_name(std::string_view text)
{
    if (!text.starts_with(virtual_name_prefix))
        return std::nullopt;
    text.remove_prefix(virtual_name_prefix.size());
    VirtualName parsed;
    auto const serial_end = text.find(':');
    auto const scale_end = serial_end == std::string_view::npos ? serial_end : text.find(':', serial_end + 1);
    if (scale_end == std::string_view::npos)
        return std::nullopt;
    auto const serial = text.substr(0, serial_end);
    auto const scale = text.substr(serial_end + 1, scale_end - serial_end - 1);
    if (std::from_chars(serial.data(), serial.data() + serial.size(), parsed.serial).ptr != serial.data() + serial.size()
        || std::from_chars(scale.data(), scale.data() + scale.size(), parsed.scale).ptr != scale.data() + scale.size() || parsed.scale < 1)
        return std::nullopt;
    parsed.name = std::string(text.substr(scale_end + 1));
    return parsed;
}

struct X11VirtualDisplays::State {
    std::mutex mutex;
    ::Display* x { nullptr };
    Window root { None };
    std::function<void()> on_change;
    uint32_t next_serial { 1 };

    struct Made {
        RROutput output { None };
        RRCrtc crtc { None };
        RRMode mode { None };
        // A logical monitor instead of an output.
        Atom monitor { None };
    };
    std::map<uint32_t, Made> made;

    ~State()
    {
        if (x)
            close_x_connection(x);
    }

    // The smallest screen that holds every enabled CRTC and logical monitor, within the server's
    // limits.
    void shrink_screen()
    {
        int min_width = 0, min_height = 0, max_width = 0, max_height = 0;
        XRRGetScreenSizeRange(x, root, &min_width, &min_height, &max_width, &max_height);
        int width = min_width;
        int height = min_height;
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(x, root);
        for (int i = 0; resources && i < resources->ncrtc; ++i) {
            if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(x, resources, resources->crtcs[i])) {
                if (crtc->mode != None) {
                    width = std::max(width, crtc->x + static_cast<int>(crtc->width));
                    height = std::max(height, crtc->y + static_cast<int>(crtc->height));
                }
                XRRFreeCrtcInfo(crtc);
            }
        }
        if (resources)
            XRRFreeScreenResources(resources);
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(x, root, False, &count);
        for (int i = 0; i < count; ++i) {
            width = std::max(width, monitors[i].x + monitors[i].width);
            height = std::max(height, monitors[i].y + monitors[i].height);
        }
        if (monitors)
            XRRFreeMonitors(monitors);
        XRRSetScreenSize(x, root, width, height, millimetres(width), millimetres(height));
        XSync(x, False);
    }

    // Where the next display goes: right of everything shown, top edges at 0.
    int right_edge()
    {
        int edge = 0;
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(x, root, True, &count);
        for (int i = 0; i < count; ++i)
            edge = std::max(edge, monitors[i].x + monitors[i].width);
        if (monitors)
            XRRFreeMonitors(monitors);
        return edge;
    }

    // Grows the screen to hold a display at (left, 0); false when the server cannot be that large.
    bool grow_screen(int left, int width, int height, std::string& why)
    {
        int min_width = 0, min_height = 0, max_width = 0, max_height = 0;
        XRRGetScreenSizeRange(x, root, &min_width, &min_height, &max_width, &max_height);
        Screen* screen = DefaultScreenOfDisplay(x);
        int const new_width = std::max(WidthOfScreen(screen), left + width);
        int const new_height = std::max(HeightOfScreen(screen), height);
        if (new_width > max_width || new_height > max_height) {
            why = fmt::format("the screen would be {} x {}, beyond the X server's maximum of {} x {}", new_width, new_height, max_width, max_height);
            return false;
        }
        reset_x_error();
        XRRSetScreenSize(x, root, new_width, new_height, millimetres(new_width), millimetres(new_height));
        XSync(x, False);
        if (last_x_error()) {
            why = fmt::format("the X server refused a screen of {} x {}", new_width, new_height);
            return false;
        }
        return true;
    }

    void remove(Made const& display)
    {
        if (display.monitor != None) {
            XRRDeleteMonitor(x, root, display.monitor);
        } else {
            XRRScreenResources* resources = XRRGetScreenResourcesCurrent(x, root);
            if (resources) {
                XRRSetCrtcConfig(x, resources, display.crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
                XRRFreeScreenResources(resources);
            }
            XRRDeleteOutputMode(x, display.output, display.mode);
            XRRDestroyMode(x, display.mode);
        }
        XSync(x, False);
        shrink_screen();
    }

    // Removes every display of a hub: the modes and monitors named as the hub names them.
    size_t remove_leftovers()
    {
        size_t removed = 0;
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(x, root);
        for (int m = 0; resources && m < resources->nmode; ++m) {
            auto const& mode = resources->modes[m];
            if (!starts_with_prefix(mode.name, static_cast<int>(mode.nameLength)))
                continue;
            for (int o = 0; o < resources->noutput; ++o) {
                XRROutputInfo* output = XRRGetOutputInfo(x, resources, resources->outputs[o]);
                if (!output)
                    continue;
                bool const has_mode = std::find(output->modes, output->modes + output->nmode, mode.id) != output->modes + output->nmode;
                if (has_mode && output->crtc) {
                    if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(x, resources, output->crtc)) {
                        if (crtc->mode == mode.id)
                            XRRSetCrtcConfig(x, resources, output->crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
                        XRRFreeCrtcInfo(crtc);
                    }
                }
                if (has_mode)
                    XRRDeleteOutputMode(x, resources->outputs[o], mode.id);
                XRRFreeOutputInfo(output);
            }
            XRRDestroyMode(x, mode.id);
            ++removed;
        }
        if (resources)
            XRRFreeScreenResources(resources);
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(x, root, False, &count);
        for (int i = 0; i < count; ++i) {
            char* name = XGetAtomName(x, monitors[i].name);
            if (name && std::string_view(name).starts_with(virtual_name_prefix)) {
                XRRDeleteMonitor(x, root, monitors[i].name);
                ++removed;
            }
            if (name)
                XFree(name);
        }
        if (monitors)
            XRRFreeMonitors(monitors);
        XSync(x, False);
        if (removed > 0)
            shrink_screen();
        return removed;
    }
};

zo::Result<std::shared_ptr<X11VirtualDisplays>> X11VirtualDisplays::create(std::function<void()> on_change)
{
    install_x_error_handler();
    auto state = std::make_unique<State>();
    state->x = open_x_connection(nullptr);
    if (!state->x)
        return zo::make_error("x11: cannot open the X display for virtual displays");
    state->root = DefaultRootWindow(state->x);
    state->on_change = std::move(on_change);
    if (auto const removed = state->remove_leftovers(); removed > 0) {
        zo::log::info(log_target, "Removed {} virtual display(s) an earlier run left behind", removed);
        if (state->on_change)
            state->on_change();
    }
    return std::shared_ptr<X11VirtualDisplays>(new X11VirtualDisplays(std::move(state)));
}

X11VirtualDisplays::X11VirtualDisplays(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

X11VirtualDisplays::~X11VirtualDisplays() = default;

zo::Result<std::optional<uint32_t>> X11VirtualDisplays::create_display(virtual_display::VirtualDisplayConfig const& config)
{
    std::lock_guard lock(m_state->mutex);
    ::Display* x = m_state->x;
    int const width = static_cast<int>(config.width);
    int const height = static_cast<int>(config.height);
    auto const serial = m_state->next_serial++;
    auto const name = virtual_name({ .serial = serial, .scale = config.hi_dpi ? 2 : 1, .name = config.name });
    int const left = m_state->right_edge();
    auto refuse = [&](std::string const& why) {
        zo::log::error(log_target, "Failed to add virtual display: {}", why);
        return zo::Result<std::optional<uint32_t>>(std::optional<uint32_t> {});
    };
    std::string why;
    if (width <= 0 || height <= 0 || !m_state->grow_screen(left, width, height, why))
        return refuse(why.empty() ? "its size is not one a display can have" : why);

    // A free output: nothing plugged in, no CRTC, and a CRTC of its own that nothing uses.
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(x, m_state->root);
    RROutput free_output = None;
    RRCrtc free_crtc = None;
    std::string connector;
    for (int o = 0; resources && o < resources->noutput && free_output == None; ++o) {
        XRROutputInfo* output = XRRGetOutputInfo(x, resources, resources->outputs[o]);
        if (output && output->connection == RR_Disconnected && output->crtc == None) {
            for (int c = 0; c < output->ncrtc && free_crtc == None; ++c) {
                if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(x, resources, output->crtcs[c])) {
                    if (crtc->mode == None && crtc->noutput == 0)
                        free_crtc = output->crtcs[c];
                    XRRFreeCrtcInfo(crtc);
                }
            }
            if (free_crtc != None) {
                free_output = resources->outputs[o];
                connector = std::string(output->name, static_cast<size_t>(output->nameLen));
            }
        }
        if (output)
            XRRFreeOutputInfo(output);
    }

    State::Made made;
    uint32_t id = 0;
    if (free_output != None) {
        // Simple timings: blanking as CVT's reduced blanking has it, the clock from the refresh rate.
        XRRModeInfo mode {};
        mode.width = static_cast<unsigned>(width);
        mode.height = static_cast<unsigned>(height);
        mode.hSyncStart = mode.width + 48;
        mode.hSyncEnd = mode.width + 80;
        mode.hTotal = mode.width + 160;
        mode.vSyncStart = mode.height + 3;
        mode.vSyncEnd = mode.height + 8;
        mode.vTotal = mode.height + 30;
        mode.dotClock = static_cast<unsigned long>(static_cast<double>(mode.hTotal) * mode.vTotal * std::max<uint32_t>(config.refresh_rate, 1));
        mode.name = const_cast<char*>(name.c_str());
        mode.nameLength = static_cast<unsigned>(name.size());
        reset_x_error();
        RRMode const mode_id = XRRCreateMode(x, m_state->root, &mode);
        XRRAddOutputMode(x, free_output, mode_id);
        Status const set = XRRSetCrtcConfig(x, resources, free_crtc, CurrentTime, left, 0, mode_id, RR_Rotate_0, &free_output, 1);
        XSync(x, False);
        XRRFreeScreenResources(resources);
        if (set != RRSetConfigSuccess || last_x_error()) {
            State::Made failed { free_output, free_crtc, mode_id, None };
            m_state->remove(failed);
            return refuse(fmt::format("the X server refused the mode {} x {} at {} Hz on {}", width, height, config.refresh_rate, connector));
        }
        made = { free_output, free_crtc, mode_id, None };
        id = zo::linux_displays::display_id(connector, std::nullopt);
        zo::log::info(log_target, "Virtual display \"{}\" on the free output {}", config.name, connector);
    } else {
        if (resources)
            XRRFreeScreenResources(resources);
        Atom const monitor_name = XInternAtom(x, name.c_str(), False);
        XRRMonitorInfo* monitor = XRRAllocateMonitor(x, 0);
        monitor->name = monitor_name;
        monitor->x = left;
        monitor->y = 0;
        monitor->width = width;
        monitor->height = height;
        monitor->mwidth = static_cast<int>(std::lround(width * 25.4 / std::max<uint32_t>(config.ppi, 1)));
        monitor->mheight = static_cast<int>(std::lround(height * 25.4 / std::max<uint32_t>(config.ppi, 1)));
        reset_x_error();
        XRRSetMonitor(x, m_state->root, monitor);
        XSync(x, False);
        XRRFreeMonitors(monitor);
        if (last_x_error()) {
            m_state->shrink_screen();
            return refuse("the X server refused a logical monitor");
        }
        made.monitor = monitor_name;
        id = zo::linux_displays::display_id(name, std::nullopt);
        zo::log::warn(log_target,
            "No free output for the virtual display \"{}\": it is a RandR logical monitor, which only some window managers use", config.name);
    }
    m_state->made[id] = made;
    if (m_state->on_change)
        m_state->on_change();
    return std::optional<uint32_t>(id);
}

void X11VirtualDisplays::remove_display(uint32_t id)
{
    std::lock_guard lock(m_state->mutex);
    auto found = m_state->made.find(id);
    if (found == m_state->made.end())
        return;
    m_state->remove(found->second);
    m_state->made.erase(found);
    if (m_state->on_change)
        m_state->on_change();
}

void X11VirtualDisplays::remove_all()
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->made.empty())
        return;
    for (auto const& entry : m_state->made)
        m_state->remove(entry.second);
    m_state->made.clear();
    if (m_state->on_change)
        m_state->on_change();
}

}
