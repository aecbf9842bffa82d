#pragma once

// The simulated machine: a stateful stand-in for a whole computer, behind every facility of the
// platform layer. What is set can be read back, a plugged device stays listed until it is
// unplugged, a virtual display appears in the display list a set time after its settings were
// applied (on the UI executor's clock, so tests move it with virtual time), and the accessibility
// answer decides whether an event tap can be made.
//
// Tests drive it directly; demos and end-to-end tests drive it through a world file and the
// control channel (script.hpp, control_channel.hpp).
//
// Every function may be called from any thread. Hot-key, tray and dialog handlers run on the UI
// executor; USB watch handlers run on the thread that changed the USB state and must only hand the
// event over, never call back into the machine.

#include <platform/platform.hpp>

#include <input_handler/event_tap_sim.hpp>
#include <virtual_display/platform_ops_sim.hpp>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zelo_orbyx::platform::sim {

enum class Permission : uint8_t { ScreenRecording, Accessibility };
// What the system answers: yes, no (each request shows the prompt again), or no until the prompt
// is shown once and the user grants it there.
enum class PermissionAnswer : uint8_t { Granted, Refused, GrantedAfterPrompt };

class SimMachine final : public Displays,
                         public Usb,
                         public Permissions,
                         public HotKeys,
                         public Tray,
                         public Dialogs,
                         public Opener,
                         public virtual_display::SimDisplayHost,
                         public std::enable_shared_from_this<SimMachine> {
public:
    // An empty machine: no displays, no USB devices, both permissions granted. `ui` must outlive it.
    static std::shared_ptr<SimMachine> create(zo::runtime::Executor& ui);
    ~SimMachine() override;

    // ---- Displays. Sizes and origins are in points, as the system reports them.
    [[nodiscard]] zo::Result<void> add_display(DisplayFacts);
    [[nodiscard]] zo::Result<void> move_display(uint32_t id, double x, double y);
    [[nodiscard]] zo::Result<void> remove_display(uint32_t id);
    // The displays added by script, listed or not; virtual displays are not among them.
    std::vector<DisplayFacts> physical_displays() const;
    // How long after its settings were applied a virtual display appears in the display list.
    void set_virtual_display_delay(zo::runtime::Duration);

    struct VirtualDisplayRecord {
        DisplayFacts facts;
        zo::runtime::TimePoint listed_from;
        bool listed { false };
    };
    std::vector<VirtualDisplayRecord> virtual_displays() const;
    // A compositor that is killed, stopped or frozen: while it does not answer, every display query
    // fails, and the watchers are told once it answers again, as a desktop announces its monitors
    // after a restart. The displays stay as they were set.
    void set_compositor_answering(bool answering);
    bool compositor_answering() const;

    // ---- USB
    [[nodiscard]] zo::Result<void> plug_usb(models::UsbDeviceInfo);
    [[nodiscard]] zo::Result<void> unplug_usb(uint64_t registry_id);
    std::vector<models::UsbDeviceInfo> usb_devices() const;
    // A message makes listing (or starting a watch) fail with it; nothing lets it succeed again.
    void set_usb_list_failure(std::optional<std::string> message);
    void set_usb_watch_failure(std::optional<std::string> message);
    // Ends every running watch.
    void end_usb_watches();
    size_t usb_watch_count() const;

    // ---- Permissions
    void set_permission(Permission, PermissionAnswer);
    bool permission_granted(Permission) const;
    size_t prompts_shown(Permission) const;
    // What the machine says of the permission beyond granted or not (Permissions' notes), as a
    // system whose grant is no prompt of its own would; empty, as on a system with prompts, until set.
    void set_permission_note(Permission, std::string note);
    // What it says of the glasses' motion sensor; empty, as when it can be read, until set.
    void set_glasses_sensor_note(std::string note);

    // ---- Input
    // A press and a release of the middle button, or of any button (0 left, 1 right, 2 middle, ...).
    void click_middle();
    void click_button(int64_t button);
    // The combination going down or up: how many registered handlers it reached.
    size_t press_hot_key(HotKey, HotKeyState);
    std::vector<HotKey> registered_hot_keys() const;

    // ---- Tray
    // Fails when there is no icon to click.
    [[nodiscard]] zo::Result<void> click_tray(TrayEvent);
    struct IconSize {
        uint32_t width { 0 };
        uint32_t height { 0 };
    };
    std::optional<IconSize> tray_icon() const;

    // ---- Dialogs
    // Closes the oldest open dialog with `answer`, or keeps the answer for the next dialog shown.
    // True when a dialog was closed.
    bool answer_dialog(DialogAnswer answer);
    std::vector<MessageDialog> dialogs_shown() const;
    size_t open_dialogs() const;

    // ---- Opener
    void set_open_url_failure(std::optional<std::string> message);
    // A message makes opening the display settings fail with it, as on a system without the program.
    void set_display_settings_failure(std::optional<std::string> message);
    std::vector<std::string> opened_urls() const;
    std::vector<std::filesystem::path> opened_folders() const;
    size_t display_settings_opened() const;

    // ---- The libraries' own simulated back ends, for their failure switches.
    std::shared_ptr<virtual_display::SimPlatformOps> virtual_display_ops() const { return m_virtual_display_ops; }
    std::shared_ptr<input_handler::SimEventTapBackend> event_tap() const { return m_event_tap; }

    // ---- The facilities
    zo::Result<std::vector<DisplayFacts>> active_displays() override;
    zo::Result<Registration> watch_changes(std::function<void()> on_change) override;

    zo::Result<std::vector<models::UsbDeviceInfo>> list_devices() override;
    zo::Result<Registration> watch(std::function<void(UsbEvent)> on_event) override;

    bool screen_capture_preflight() override;
    bool screen_capture_request() override;
    bool accessibility_trusted() override;
    bool accessibility_request() override;
    std::string accessibility_note() override;
    std::string screen_capture_note() override;
    std::string glasses_sensor_note() override;

    void set_event_handler(std::function<void(TrayEvent)> handler) override;
    zo::Result<void> open_display_settings() override;
    zo::Result<void> open_folder(std::filesystem::path const& folder) override;

    uint32_t allocate_display_id() override;
    void display_applied(uint32_t id, virtual_display::VirtualDisplayDescriptor const&,
        virtual_display::VirtualDisplaySettings const&) override;
    void display_released(uint32_t id) override;

protected:
    zo::Result<Registration> do_register_hot_key(HotKey, std::function<void(HotKeyState)>) override;
    zo::Result<void> do_create_icon(TrayIcon) override;
    void do_show(MessageDialog, std::function<void(DialogAnswer)> on_closed) override;
    zo::Result<void> do_open_url(std::string const& url) override;

private:
    explicit SimMachine(zo::runtime::Executor& ui);
    void init();

    struct PermissionState {
        PermissionAnswer answer { PermissionAnswer::Granted };
        bool granted { true };
        size_t prompts { 0 };
        std::string note;
    };
    struct HotKeyEntry {
        HotKey key;
        std::shared_ptr<std::function<void(HotKeyState)>> handler;
    };
    struct OpenDialog {
        std::function<void(DialogAnswer)> on_closed;
    };

    bool id_in_use(uint32_t id) const;
    std::vector<DisplayFacts> listed_locked() const;
    zo::Result<std::vector<DisplayFacts>> answer_locked() const;
    bool request_locked(Permission);
    void sync_event_tap_locked();
    void post_dialog_answer(std::function<void(DialogAnswer)> on_closed, DialogAnswer answer);
    void deliver_usb(UsbEvent const&, bool end_watches);
    // Tells every display watcher, on the UI executor; `delay` for a display that appears later.
    void display_list_changed_locked(zo::runtime::Duration delay = {});

    zo::runtime::Executor& m_ui;
    std::shared_ptr<virtual_display::SimPlatformOps> m_virtual_display_ops;
    std::shared_ptr<input_handler::SimEventTapBackend> m_event_tap;

    // Held while USB events are handed to the watches, so that each watch sees them one at a time and
    // in order; taken before m_mutex.
    std::mutex m_usb_delivery;
    mutable std::mutex m_mutex;

    std::vector<DisplayFacts> m_displays;
    std::vector<VirtualDisplayRecord> m_virtual;
    bool m_compositor_answering { true };
    zo::runtime::Duration m_virtual_delay { std::chrono::seconds(1) };
    uint32_t m_highest_id { 0 };
    uint64_t m_next_display_watch { 1 };
    std::map<uint64_t, std::shared_ptr<std::function<void()>>> m_display_watches;

    std::vector<models::UsbDeviceInfo> m_usb;
    std::optional<std::string> m_usb_list_failure;
    std::optional<std::string> m_usb_watch_failure;
    uint64_t m_next_watch { 1 };
    std::map<uint64_t, std::shared_ptr<std::function<void(UsbEvent)>>> m_watches;

    PermissionState m_screen_recording;
    PermissionState m_accessibility;
    std::string m_glasses_sensor_note;

    uint64_t m_next_hot_key { 1 };
    std::map<uint64_t, HotKeyEntry> m_hot_keys;

    std::shared_ptr<std::function<void(TrayEvent)>> m_tray_handler;
    std::optional<IconSize> m_tray_icon;

    std::vector<MessageDialog> m_dialogs_shown;
    std::deque<OpenDialog> m_open_dialogs;
    std::deque<DialogAnswer> m_queued_answers;

    std::optional<std::string> m_open_url_failure;
    std::optional<std::string> m_display_settings_failure;
    std::vector<std::string> m_opened_urls;
    std::vector<std::filesystem::path> m_opened_folders;
    size_t m_display_settings_opened { 0 };
};

// The UUID the machine gives a display that comes without one.
std::string sim_display_uuid(uint32_t id);

}
