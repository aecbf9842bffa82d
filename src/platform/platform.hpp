#pragma once

// The platform layer: every facility of the operating system that the hub itself uses, declared
// once here. Each back end fills the facilities in its own folder (sim/, x11/, gnome/, kde/, wayland/;
// what the Linux ones stand on is in linux/, below them), and back_end.hpp, above them, holds the
// table of back ends and picks one at start-up. The hub's window on Linux then puts the GTK session's
// tray, dialogs and openers in (gtk/hub_platform.hpp). Back ends report by posting onto the UI
// executor they were given (hot keys, tray clicks, closed dialogs) or by calling the handler the
// caller installed, which hands the work over itself (USB); they never call page code directly.
//
// Argument checks live once, in platform.cpp, in the non-virtual members that wrap a back end's
// do_ functions; so do the displays' lookups by id and by point, over the back end's listing.
//
// Threads: the display, tray, dialog, hot-key and opener facilities are UI thread only; USB, the
// permission queries and the middle-button watch may be called from any thread. The virtual-display
// seam is its library's own (libs/virtual_display).

#include <models/usb_device.hpp>

#include <input_handler/button_event.hpp>
#include <runtime/channel.hpp>
#include <runtime/background.hpp>
#include <runtime/executor.hpp>
#include <virtual_display/backend.hpp>
#include <zo/registration.hpp>
#include <zo/result.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zelo_orbyx::platform {

using zo::Registration;

// What every facility can answer: nothing when it works in this session, otherwise an error of the
// Unavailable kind whose message says why not in words for the user ("not here" is no failure, and
// a page shows it instead of offering what cannot work). Its operations then refuse with an
// Unavailable error too. Any thread.
class Facility {
public:
    virtual ~Facility() = default;
    virtual std::optional<zo::Error> unavailable() const { return std::nullopt; }
};

// ---- Displays

// One active display as the system describes it.
struct DisplayFacts {
    uint32_t id { 0 };
    // The origin of the display's bounds, in points of the global display space.
    double origin_x { 0 };
    double origin_y { 0 };
    // The size of the current mode as the system reports it, in points.
    uint32_t points_wide { 0 };
    uint32_t points_high { 0 };
    // The screen object that shows this display, when the window system has one: its backing scale
    // factor and localized name.
    struct Screen {
        double scale_factor { 1.0 };
        std::string localized_name;
        friend bool operator==(Screen const&, Screen const&) = default;
    };
    std::optional<Screen> screen;
    uint32_t model_number { 0 };
    std::string uuid;
    float rotation { 0 };
    float refresh_rate { 0 };
    bool is_main { false };

    friend bool operator==(DisplayFacts const&, DisplayFacts const&) = default;
};

class Displays : public Facility {
public:
    // Every active display, in the system's order.
    [[nodiscard]] virtual zo::Result<std::vector<DisplayFacts>> active_displays() = 0;
    // One display by id, from a fresh listing; fails ("<back end>: there is no display <id>") when the
    // system has no such display.
    [[nodiscard]] zo::Result<DisplayFacts> display(uint32_t id);
    // The displays whose bounds hold the point (in points), from a fresh listing in the system's
    // order: a bound's left and top edges belong to it, its right and bottom edges do not.
    [[nodiscard]] zo::Result<std::vector<uint32_t>> displays_with_point(double x, double y);
    // UI thread. `on_change` runs on the UI thread after the display list changed (a display came,
    // went, moved or changed its mode), until the registration goes. Changes close together may
    // come as one call.
    [[nodiscard]] virtual zo::Result<Registration> watch_changes(std::function<void()> on_change) = 0;

protected:
    // `back_end` names the back end in the error texts: "x11".
    explicit Displays(std::string_view back_end)
        : m_back_end(back_end)
    {
    }

private:
    std::string m_back_end;
};

// The lookups of a listing, which Displays makes of its own: the display of that id ("<back end>:
// there is no display <id>" when none), and the displays that hold the point, edges as Displays says.
[[nodiscard]] zo::Result<DisplayFacts> display_with_id(std::vector<DisplayFacts> listed, uint32_t id, std::string_view back_end);
std::vector<uint32_t> displays_holding(std::vector<DisplayFacts> const& listed, double x, double y);

// What the platform tells of a display for its record.
struct DisplayInfo {
    uint32_t id { 0 };
    std::string name;
    std::string friendly_name;
    float rotation { 0 };
    float frequency { 0 };
    bool is_primary { false };
};

// A display's info: "Display <id>", the screen's localized name or "Unknown Display <id>", rotation,
// refresh rate and the main flag.
DisplayInfo display_info(DisplayFacts const&);

// ---- USB

struct UsbAttached {
    models::UsbDeviceInfo device;
};
struct UsbDetached {
    uint64_t registry_id { 0 };
};
// The watch has ended; no event follows.
struct UsbWatchEnded { };
using UsbEvent = std::variant<UsbAttached, UsbDetached, UsbWatchEnded>;

class Usb : public Facility {
public:

    // The attached devices.
    [[nodiscard]] virtual zo::Result<std::vector<models::UsbDeviceInfo>> list_devices() = 0;
    // Starts a hot-plug watch: `on_event` is called, from any thread and one call at a time, for every
    // change after this call; devices already attached give no event. The watch lasts as long as the
    // returned registration.
    [[nodiscard]] virtual zo::Result<Registration> watch(std::function<void(UsbEvent)> on_event) = 0;
};

// ---- Permissions

class Permissions : public Facility {
public:
    // Looks only: may the hub record the screen?
    virtual bool screen_capture_preflight() = 0;
    // Asks; the system may show its prompt. True when access is granted.
    virtual bool screen_capture_request() = 0;
    // Looks only: is the hub a trusted accessibility client?
    virtual bool accessibility_trusted() = 0;
    // Asks the system to show its prompt when the hub is not trusted; returns the answer.
    virtual bool accessibility_request() = 0;

    // Where a permission is not a prompt of the system's own, the words the window shows for it in
    // the state it is in now, for the user; empty where the prompt says it all. Looks only.
    //
    // The accessibility permission: how to grant it (a command the user runs, never the hub), or why
    // there is nothing to try yet.
    virtual std::string accessibility_note() { return {}; }
    // Screen recording: what it means on this system, where the hub itself needs no grant.
    virtual std::string screen_capture_note() { return {}; }
    // The glasses' motion sensor, which the AR space's head tracking reads: why it cannot be read
    // and how to allow it; empty when it can, or there is nothing to read.
    virtual std::string glasses_sensor_note() { return {}; }
};

// ---- Global hot keys

enum class Modifier : uint8_t { Control = 1, Shift = 2, Alt = 4, Super = 8 };

struct HotKey {
    // Modifier bits.
    uint8_t modifiers { 0 };
    // The key's legacy code: the ASCII code of its upper-case letter or digit.
    uint32_t key_code { 0 };

    friend bool operator==(HotKey const&, HotKey const&) = default;
};

inline constexpr HotKey control_e { static_cast<uint8_t>(Modifier::Control), 'E' };

// "Control+E"; modifiers in the order Control, Shift, Alt, Super.
std::string to_string(HotKey);
// The text form back; nothing for an unknown modifier or a key that is not one letter or digit.
std::optional<HotKey> parse_hot_key(std::string_view);

enum class HotKeyState : uint8_t { Pressed, Released };

class HotKeys : public Facility {
public:
    // UI thread. `handler` runs on the UI thread when the combination is pressed and again when it
    // is released, until the registration goes away.
    [[nodiscard]] zo::Result<Registration> register_hot_key(HotKey, std::function<void(HotKeyState)> handler);

protected:
    [[nodiscard]] virtual zo::Result<Registration> do_register_hot_key(HotKey, std::function<void(HotKeyState)>) = 0;
};

// ---- The middle button

class MiddleButton : public Facility {
public:
    // Any thread. Watches the middle button anywhere on the desktop without taking the click from the
    // program that gets it, and sends each press and release on `sender` from a thread of the watch's
    // own, for as long as the registration lives. Fails when the session refuses the watch at once;
    // when it is refused later or ends early, the back end logs why and drops `sender`.
    [[nodiscard]] virtual zo::Result<Registration> watch(zo::runtime::Sender<input_handler::ButtonEvent> sender) = 0;
};

// ---- A keyboard shortcut kept by the desktop

// Where programs get no global hot key but the desktop runs commands on key combinations of its own
// settings, the hub can add one there for itself, once the user agreed.
struct DesktopShortcutRequest {
    // The entry's name as the desktop's settings list it.
    std::string name;
    // The program and its arguments, one word each.
    std::vector<std::string> command;
    HotKey key { control_e };
};

enum class DesktopShortcutState : uint8_t {
    // The hub's entry is not there and the combination is free.
    Absent,
    // The hub's entry is there.
    Added,
    // The user's own entry holds the combination; the hub leaves it alone.
    TakenByUser,
};

struct DesktopShortcutStatus {
    DesktopShortcutState state { DesktopShortcutState::Absent };
    // Added: the combination of the hub's entry as the desktop has it now ("<Control>e"); empty when
    // the user disabled the entry.
    // TakenByUser: the name of the user's entry that holds it.
    std::string detail;

    friend bool operator==(DesktopShortcutStatus const&, DesktopShortcutStatus const&) = default;
};

class DesktopShortcut {
public:
    virtual ~DesktopShortcut() = default;
    // UI thread. What the desktop's settings hold now; the user may change them at any time.
    [[nodiscard]] virtual zo::Result<DesktopShortcutStatus> status(DesktopShortcutRequest const&) = 0;
    // UI thread. Adds the hub's entry unless it is there already or the user's own entry holds the
    // combination; answers the status after.
    [[nodiscard]] virtual zo::Result<DesktopShortcutStatus> add(DesktopShortcutRequest const&) = 0;
    // UI thread. Takes the hub's entry away; nothing to do when it is not there.
    [[nodiscard]] virtual zo::Result<void> remove() = 0;
};

// ---- Tray

struct TrayIcon {
    uint32_t width { 0 };
    uint32_t height { 0 };
    // Rows top to bottom, four bytes per pixel (red, green, blue, alpha).
    std::vector<uint8_t> rgba;
};

enum class TrayEventKind : uint8_t { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton : uint8_t { Left, Right, Middle };
enum class ButtonState : uint8_t { Up, Down };

struct TrayEvent {
    TrayEventKind kind { TrayEventKind::Click };
    // The pointer, in physical pixels of the global desktop space.
    double x { 0 };
    double y { 0 };
    // Only meaningful for clicks.
    MouseButton button { MouseButton::Left };
    ButtonState button_state { ButtonState::Up };
};

class Tray : public Facility {
public:
    // UI thread. Tray events go to `handler` on the UI thread; a later call replaces it.
    virtual void set_event_handler(std::function<void(TrayEvent)> handler) = 0;
    // UI thread. Puts the icon (with an empty menu) into the status area; refuses an image whose pixel
    // count does not match its size.
    [[nodiscard]] zo::Result<void> create_icon(TrayIcon);

protected:
    [[nodiscard]] virtual zo::Result<void> do_create_icon(TrayIcon) = 0;
};

// ---- Message dialogs

enum class DialogLevel : uint8_t { Info, Warning, Error };

struct MessageDialog {
    std::string title;
    std::string text;
    DialogLevel level { DialogLevel::Info };
    std::vector<std::string> buttons;

    friend bool operator==(MessageDialog const&, MessageDialog const&) = default;
};

// The label of the button that closed the dialog, or nothing when it was closed another way.
using DialogAnswer = std::optional<std::string>;

class Dialogs : public Facility {
public:
    // UI thread. Shows a modal dialog, attached to no window, and returns; `on_closed` runs on the UI
    // thread once it closes. Refuses a dialog without buttons.
    [[nodiscard]] zo::Result<void> show(MessageDialog, std::function<void(DialogAnswer)> on_closed);

protected:
    virtual void do_show(MessageDialog, std::function<void(DialogAnswer)> on_closed) = 0;
};

// ---- Opening addresses and the display settings

class Opener : public Facility {
public:
    // UI thread. Opens an http or https address with the user's default handler. Anything else is
    // refused before it reaches the system: the address comes from the network, and the system's
    // opener would take other schemes, files or a leading "-" as something else to run.
    [[nodiscard]] zo::Result<void> open_url(std::string_view url);
    // UI thread. Opens the system's display arrangement settings; does not wait for them.
    [[nodiscard]] virtual zo::Result<void> open_display_settings() = 0;
    // UI thread. Shows one of the hub's own folders (the log folder) in the file manager.
    [[nodiscard]] virtual zo::Result<void> open_folder(std::filesystem::path const& folder) = 0;

protected:
    [[nodiscard]] virtual zo::Result<void> do_open_url(std::string const& url) = 0;
};

// True for an absolute http or https address without spaces or control characters.
bool is_openable_url(std::string_view);

// ---- The whole platform

struct Platform {
    // The back end's name, as in ZELO_ORBYX_PLATFORM: "sim", "x11".
    std::string name;
    std::shared_ptr<Displays> displays;
    std::shared_ptr<Usb> usb;
    std::shared_ptr<Permissions> permissions;
    std::shared_ptr<HotKeys> hot_keys;
    std::shared_ptr<Tray> tray;
    std::shared_ptr<Dialogs> dialogs;
    std::shared_ptr<Opener> opener;
    // Its unavailable() says whether the session can make virtual displays at all.
    std::shared_ptr<virtual_display::VirtualDisplayBackend> virtual_displays;
    std::shared_ptr<MiddleButton> middle_button;
    // The desktop's own keyboard shortcuts, where the session offers the hub no global hot key but
    // the desktop can run Control+E for it; none elsewhere.
    std::shared_ptr<DesktopShortcut> desktop_shortcut;
    // What else the back end keeps running for as long as the platform lives (the simulator's
    // control channel).
    std::shared_ptr<void> back_end_state;
};

// What the session does not let the hub watch (the hot key, the middle button), in words for the user
// that also say what still works; nothing when both work.
std::optional<zo::Error> input_watch_unavailable(Platform const&);

// Names the back end to use; see back_end.hpp.
inline constexpr std::string_view platform_variable = "ZELO_ORBYX_PLATFORM";

}
