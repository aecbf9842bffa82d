#include <platform/x11/x11_displays.hpp>
#include <platform/x11/x11_input.hpp>
#include <platform/x11/x_event_thread.hpp>

#include <zo/log.hpp>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <fmt/format.h>

#include <optional>
#include <vector>

namespace zelo_orbyx::platform::x11 {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::platform::linux::input";

// Raw events carry the button as the device numbers it: 2 is the middle one, whatever the
// pointer's button mapping.
constexpr int x_middle_button = 2;

std::optional<KeySym> keysym_of(uint32_t key_code)
{
    if (key_code >= 'A' && key_code <= 'Z')
        return XK_a + (key_code - 'A');
    if (key_code >= '0' && key_code <= '9')
        return XK_0 + (key_code - '0');
    return std::nullopt;
}

unsigned modifier_mask(uint8_t modifiers)
{
    unsigned mask = 0;
    if (modifiers & static_cast<uint8_t>(Modifier::Control))
        mask |= ControlMask;
    if (modifiers & static_cast<uint8_t>(Modifier::Shift))
        mask |= ShiftMask;
    if (modifiers & static_cast<uint8_t>(Modifier::Alt))
        mask |= Mod1Mask;
    if (modifiers & static_cast<uint8_t>(Modifier::Super))
        mask |= Mod4Mask;
    return mask;
}

// The modifier bit Num Lock sets on this server (usually Mod2), or 0 when no key gives it.
unsigned num_lock_mask(::Display* x)
{
    KeyCode const num_lock = XKeysymToKeycode(x, XK_Num_Lock);
    if (num_lock == 0)
        return 0;
    XModifierKeymap* map = XGetModifierMapping(x);
    unsigned mask = 0;
    for (int modifier = 0; modifier < 8 && map; ++modifier) {
        for (int key = 0; key < map->max_keypermod; ++key) {
            if (map->modifiermap[modifier * map->max_keypermod + key] == num_lock)
                mask = 1u << modifier;
        }
    }
    if (map)
        XFreeModifiermap(map);
    return mask;
}

// Each combination of the lock modifiers, once.
std::vector<unsigned> lock_variants(unsigned num_lock)
{
    std::vector<unsigned> variants { 0, LockMask };
    if (num_lock != 0 && num_lock != LockMask) {
        variants.push_back(num_lock);
        variants.push_back(num_lock | LockMask);
    }
    return variants;
}

}

zo::Result<Registration> X11HotKeys::do_register_hot_key(HotKey key, std::function<void(HotKeyState)> handler)
{
    auto const name = to_string(key);
    auto const keysym = keysym_of(key.key_code);
    if (!keysym)
        return zo::make_error(fmt::format("x11: the hot key {} has no key on an X keyboard", name));
    install_x_error_handler();
    ::Display* x = open_x_connection(nullptr);
    if (!x)
        return zo::make_error(fmt::format("x11: cannot open the X display to take the hot key {}", name));
    KeyCode const code = XKeysymToKeycode(x, *keysym);
    if (code == 0) {
        close_x_connection(x);
        return zo::make_error(fmt::format("x11: no key of this keyboard gives the hot key {}", name));
    }
    unsigned const modifiers = modifier_mask(key.modifiers);
    Window const root = DefaultRootWindow(x);
    reset_x_error();
    for (unsigned locks : lock_variants(num_lock_mask(x)))
        XGrabKey(x, code, modifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
    XSync(x, False);
    if (last_x_error()) {
        // Closing the connection gives back the grabs that were granted. The hub goes on without the
        // hot key, so the user learns why from the log.
        close_x_connection(x);
        zo::log::warn(log_target, "The hot key {} could not be taken: another program holds it", name);
        return zo::make_error(fmt::format("x11: the hot key {} is taken by another program", name));
    }
    // Without this a held key sends a release before every repeated press.
    XkbSetDetectableAutoRepeat(x, True, nullptr);

    auto alive = std::make_shared<bool>(true);
    auto shared_handler = std::make_shared<std::function<void(HotKeyState)>>(std::move(handler));
    auto report = [&ui = m_ui, alive, shared_handler](HotKeyState state) {
        ui.post([alive, shared_handler, state] {
            if (*alive)
                (*shared_handler)(state);
        });
    };
    auto held = std::make_shared<bool>(false);
    auto thread = XEventThread::start(x, fmt::format("the hot key {}", name), [code, report, held](::Display*, XEvent& event) {
        if ((event.type != KeyPress && event.type != KeyRelease) || event.xkey.keycode != code)
            return;
        bool const pressed = event.type == KeyPress;
        // A held key repeats its press; the combination was pressed once.
        if (pressed == *held)
            return;
        *held = pressed;
        report(pressed ? HotKeyState::Pressed : HotKeyState::Released);
    });
    if (!thread)
        return thread.error();
    zo::log::info(log_target, "Hot key {} taken on the X server", name);
    // Closing the connection gives the grabs back.
    return Registration([alive, thread = std::shared_ptr<XEventThread>(std::move(*thread))]() mutable {
        *alive = false;
        thread.reset();
    });
}

zo::Result<Registration> X11MiddleButton::watch(zo::runtime::Sender<input_handler::ButtonEvent> sender)
{
    install_x_error_handler();
    ::Display* x = open_x_connection(nullptr);
    if (!x)
        return zo::make_error("x11: cannot open the X display to watch the middle button");
    int opcode = 0;
    int first_event = 0;
    int first_error = 0;
    int major = 2;
    int minor = 2;
    if (!XQueryExtension(x, "XInputExtension", &opcode, &first_event, &first_error)) {
        close_x_connection(x);
        return zo::make_error("x11: the X server has no XInput extension to watch the middle button with");
    }
    if (XIQueryVersion(x, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) {
        close_x_connection(x);
        return zo::make_error(fmt::format("x11: the X server has XInput {}.{}; watching the middle button needs 2.2", major, minor));
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XIEventMask mask { XIAllMasterDevices, sizeof bits, bits };
    XISelectEvents(x, DefaultRootWindow(x), &mask, 1);
    // From here on, a click is heard.
    XSync(x, False);

    // Only the thread touches the sender; it goes with the thread, or earlier when the server goes.
    auto out = std::make_shared<std::optional<zo::runtime::Sender<input_handler::ButtonEvent>>>(std::move(sender));
    auto thread = XEventThread::start(
        x, "the middle-button watch",
        [opcode, out](::Display* connection, XEvent& event) {
            XGenericEventCookie& cookie = event.xcookie;
            if (cookie.type != GenericEvent || cookie.extension != opcode || !XGetEventData(connection, &cookie))
                return;
            auto const* raw = static_cast<XIRawEvent const*>(cookie.data);
            if (raw->detail == x_middle_button && *out) {
                auto const transition
                    = cookie.evtype == XI_RawButtonPress ? input_handler::ButtonTransition::Pressed : input_handler::ButtonTransition::Released;
                (*out)->send(input_handler::ButtonEvent { transition, input_handler::middle_button });
            }
            XFreeEventData(connection, &cookie);
        },
        {}, [out](std::string const&) { out->reset(); });
    if (!thread)
        return thread.error();
    zo::log::info(log_target, "Middle button watched through XInput {}.{}", major, minor);
    return Registration([thread = std::shared_ptr<XEventThread>(std::move(*thread))]() mutable { thread.reset(); });
}

}
