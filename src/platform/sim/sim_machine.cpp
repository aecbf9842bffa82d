#include <platform/sim/sim_machine.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zelo_orbyx::platform::sim {

namespace {

zo::Error sim_error(std::string_view message) { return zo::make_error(fmt::format("sim: {}", message)); }

}

std::string sim_display_uuid(uint32_t id) { return fmt::format("5A0E0000-0000-4000-8000-{:012X}", id); }

std::shared_ptr<SimMachine> SimMachine::create(zo::runtime::Executor& ui)
{
    std::shared_ptr<SimMachine> machine(new SimMachine(ui));
    machine->init();
    return machine;
}

SimMachine::SimMachine(zo::runtime::Executor& ui)
    : Displays("sim")
    , m_ui(ui)
    , m_event_tap(input_handler::SimEventTapBackend::create())
{
}

void SimMachine::init()
{
    m_virtual_display_ops = virtual_display::SimPlatformOps::create(weak_from_this());
    std::lock_guard lock(m_mutex);
    sync_event_tap_locked();
}

SimMachine::~SimMachine() = default;

// ---- Displays

bool SimMachine::id_in_use(uint32_t id) const
{
    return std::any_of(m_displays.begin(), m_displays.end(), [id](auto const& d) { return d.id == id; })
        || std::any_of(m_virtual.begin(), m_virtual.end(), [id](auto const& v) { return v.facts.id == id; });
}

zo::Result<void> SimMachine::add_display(DisplayFacts facts)
{
    if (facts.id == 0)
        return sim_error("a display id is never 0");
    if (facts.points_wide == 0 || facts.points_high == 0)
        return sim_error(fmt::format("display {} needs a size", facts.id));
    if (!std::isfinite(facts.origin_x) || !std::isfinite(facts.origin_y))
        return sim_error(fmt::format("display {} needs a finite origin", facts.id));
    // The window system reports only positive, finite scale factors.
    if (facts.screen && !(std::isfinite(facts.screen->scale_factor) && facts.screen->scale_factor > 0))
        return sim_error(fmt::format("display {} needs a positive scale factor", facts.id));
    if (facts.uuid.empty())
        facts.uuid = sim_display_uuid(facts.id);

    std::lock_guard lock(m_mutex);
    if (id_in_use(facts.id))
        return sim_error(fmt::format("there is a display {} already", facts.id));
    bool const no_main = std::none_of(m_displays.begin(), m_displays.end(), [](auto const& d) { return d.is_main; });
    if (facts.is_main) {
        for (auto& other : m_displays)
            other.is_main = false;
    } else if (no_main) {
        facts.is_main = true;
    }
    m_highest_id = std::max(m_highest_id, facts.id);
    m_displays.push_back(std::move(facts));
    display_list_changed_locked();
    return {};
}

zo::Result<void> SimMachine::move_display(uint32_t id, double x, double y)
{
    if (!std::isfinite(x) || !std::isfinite(y))
        return sim_error("a display's origin must be finite");
    std::lock_guard lock(m_mutex);
    for (auto& display : m_displays) {
        if (display.id == id) {
            display.origin_x = x;
            display.origin_y = y;
            display_list_changed_locked();
            return {};
        }
    }
    for (auto& record : m_virtual) {
        if (record.facts.id == id) {
            record.facts.origin_x = x;
            record.facts.origin_y = y;
            display_list_changed_locked();
            return {};
        }
    }
    return sim_error(fmt::format("there is no display {}", id));
}

zo::Result<void> SimMachine::remove_display(uint32_t id)
{
    std::lock_guard lock(m_mutex);
    auto found = std::find_if(m_displays.begin(), m_displays.end(), [id](auto const& d) { return d.id == id; });
    if (found == m_displays.end())
        return sim_error(fmt::format("there is no physical display {}", id));
    bool const was_main = found->is_main;
    m_displays.erase(found);
    if (was_main && !m_displays.empty())
        m_displays.front().is_main = true;
    display_list_changed_locked();
    return {};
}

std::vector<DisplayFacts> SimMachine::physical_displays() const
{
    std::lock_guard lock(m_mutex);
    return m_displays;
}

void SimMachine::set_virtual_display_delay(zo::runtime::Duration delay)
{
    std::lock_guard lock(m_mutex);
    m_virtual_delay = std::max(delay, zo::runtime::Duration::zero());
}

std::vector<SimMachine::VirtualDisplayRecord> SimMachine::virtual_displays() const
{
    auto const now = m_ui.now();
    std::lock_guard lock(m_mutex);
    auto records = m_virtual;
    for (auto& record : records)
        record.listed = now >= record.listed_from;
    return records;
}

std::vector<DisplayFacts> SimMachine::listed_locked() const
{
    auto const now = m_ui.now();
    std::vector<DisplayFacts> listed = m_displays;
    for (auto const& record : m_virtual) {
        if (now >= record.listed_from)
            listed.push_back(record.facts);
    }
    return listed;
}

void SimMachine::set_compositor_answering(bool answering)
{
    std::lock_guard lock(m_mutex);
    bool const back = answering && !m_compositor_answering;
    m_compositor_answering = answering;
    if (back)
        display_list_changed_locked();
}

bool SimMachine::compositor_answering() const
{
    std::lock_guard lock(m_mutex);
    return m_compositor_answering;
}

zo::Result<std::vector<DisplayFacts>> SimMachine::answer_locked() const
{
    if (!m_compositor_answering)
        return sim_error("the compositor is not answering");
    return listed_locked();
}

zo::Result<std::vector<DisplayFacts>> SimMachine::active_displays()
{
    std::lock_guard lock(m_mutex);
    return answer_locked();
}

uint32_t SimMachine::allocate_display_id()
{
    std::lock_guard lock(m_mutex);
    return ++m_highest_id;
}

void SimMachine::display_applied(
    uint32_t id, virtual_display::VirtualDisplayDescriptor const& descriptor, virtual_display::VirtualDisplaySettings const& settings)
{
    auto const now = m_ui.now();
    std::lock_guard lock(m_mutex);
    DisplayFacts facts;
    facts.id = id;
    // New displays go to the right of the others, top edges aligned with the main display.
    for (auto const& other : listed_locked())
        facts.origin_x = std::max(facts.origin_x, other.origin_x + other.points_wide);
    auto const mode = settings.modes.empty() ? virtual_display::VirtualDisplayMode { descriptor.max_pixels_wide, descriptor.max_pixels_high, 60 }
                                             : settings.modes.front();
    facts.points_wide = mode.width;
    facts.points_high = mode.height;
    facts.screen = DisplayFacts::Screen { .scale_factor = settings.hi_dpi ? 2.0 : 1.0, .localized_name = descriptor.name };
    facts.model_number = descriptor.product_id;
    facts.uuid = sim_display_uuid(id);
    facts.refresh_rate = static_cast<float>(mode.refresh_rate);
    std::erase_if(m_virtual, [id](auto const& record) { return record.facts.id == id; });
    m_virtual.push_back(VirtualDisplayRecord { .facts = std::move(facts), .listed_from = now + m_virtual_delay });
    display_list_changed_locked(m_virtual_delay);
}

void SimMachine::display_released(uint32_t id)
{
    std::lock_guard lock(m_mutex);
    if (std::erase_if(m_virtual, [id](auto const& record) { return record.facts.id == id; }) > 0)
        display_list_changed_locked();
}

zo::Result<Registration> SimMachine::watch_changes(std::function<void()> on_change)
{
    std::lock_guard lock(m_mutex);
    auto const key = m_next_display_watch++;
    m_display_watches[key] = std::make_shared<std::function<void()>>(std::move(on_change));
    return Registration([weak = weak_from_this(), key] {
        if (auto machine = weak.lock()) {
            std::lock_guard lock(machine->m_mutex);
            machine->m_display_watches.erase(key);
        }
    });
}

void SimMachine::display_list_changed_locked(zo::runtime::Duration delay)
{
    for (auto const& entry : m_display_watches) {
        // The map holds the only strong reference: a watcher gone by the time the change is told
        // hears nothing.
        m_ui.post_after(delay, [handler = std::weak_ptr(entry.second)] {
            if (auto alive = handler.lock())
                (*alive)();
        });
    }
}

// ---- USB

zo::Result<void> SimMachine::plug_usb(models::UsbDeviceInfo device)
{
    std::lock_guard delivery(m_usb_delivery);
    {
        std::lock_guard lock(m_mutex);
        for (auto const& present : m_usb) {
            if (present.registry_id == device.registry_id)
                return sim_error(fmt::format("a device with registry id {} is plugged in already", device.registry_id));
        }
        m_usb.push_back(device);
    }
    deliver_usb(UsbAttached { std::move(device) }, false);
    return {};
}

zo::Result<void> SimMachine::unplug_usb(uint64_t registry_id)
{
    std::lock_guard delivery(m_usb_delivery);
    {
        std::lock_guard lock(m_mutex);
        auto found = std::find_if(m_usb.begin(), m_usb.end(), [&](auto const& d) { return d.registry_id == registry_id; });
        if (found == m_usb.end())
            return sim_error(fmt::format("no device with registry id {} is plugged in", registry_id));
        m_usb.erase(found);
    }
    deliver_usb(UsbDetached { registry_id }, false);
    return {};
}

void SimMachine::end_usb_watches()
{
    std::lock_guard delivery(m_usb_delivery);
    deliver_usb(UsbWatchEnded {}, true);
}

// Called with m_usb_delivery held and m_mutex free.
void SimMachine::deliver_usb(UsbEvent const& event, bool end_watches)
{
    std::vector<std::shared_ptr<std::function<void(UsbEvent)>>> handlers;
    {
        std::lock_guard lock(m_mutex);
        for (auto const& [id, handler] : m_watches)
            handlers.push_back(handler);
        if (end_watches)
            m_watches.clear();
    }
    for (auto const& handler : handlers)
        (*handler)(event);
}

std::vector<models::UsbDeviceInfo> SimMachine::usb_devices() const
{
    std::lock_guard lock(m_mutex);
    return m_usb;
}

void SimMachine::set_usb_list_failure(std::optional<std::string> message)
{
    std::lock_guard lock(m_mutex);
    m_usb_list_failure = std::move(message);
}

void SimMachine::set_usb_watch_failure(std::optional<std::string> message)
{
    std::lock_guard lock(m_mutex);
    m_usb_watch_failure = std::move(message);
}

size_t SimMachine::usb_watch_count() const
{
    std::lock_guard lock(m_mutex);
    return m_watches.size();
}

zo::Result<std::vector<models::UsbDeviceInfo>> SimMachine::list_devices()
{
    std::lock_guard lock(m_mutex);
    if (m_usb_list_failure)
        return sim_error(*m_usb_list_failure);
    return m_usb;
}

zo::Result<Registration> SimMachine::watch(std::function<void(UsbEvent)> on_event)
{
    // Taking the delivery lock first means no change is in flight: the watch sees exactly the changes
    // made after it started.
    std::lock_guard delivery(m_usb_delivery);
    std::lock_guard lock(m_mutex);
    if (m_usb_watch_failure)
        return sim_error(*m_usb_watch_failure);
    auto const id = m_next_watch++;
    m_watches.emplace(id, std::make_shared<std::function<void(UsbEvent)>>(std::move(on_event)));
    return Registration([weak = weak_from_this(), id] {
        if (auto machine = weak.lock()) {
            std::lock_guard delivery(machine->m_usb_delivery);
            std::lock_guard lock(machine->m_mutex);
            machine->m_watches.erase(id);
        }
    });
}

// ---- Permissions

void SimMachine::sync_event_tap_locked()
{
    // The system makes an event tap only for a trusted accessibility client.
    m_event_tap->set_tap_refused(!m_accessibility.granted);
}

void SimMachine::set_permission(Permission permission, PermissionAnswer answer)
{
    std::lock_guard lock(m_mutex);
    auto& state = permission == Permission::ScreenRecording ? m_screen_recording : m_accessibility;
    state.answer = answer;
    state.granted = answer == PermissionAnswer::Granted;
    sync_event_tap_locked();
}

bool SimMachine::permission_granted(Permission permission) const
{
    std::lock_guard lock(m_mutex);
    return (permission == Permission::ScreenRecording ? m_screen_recording : m_accessibility).granted;
}

size_t SimMachine::prompts_shown(Permission permission) const
{
    std::lock_guard lock(m_mutex);
    return (permission == Permission::ScreenRecording ? m_screen_recording : m_accessibility).prompts;
}

void SimMachine::set_permission_note(Permission permission, std::string note)
{
    std::lock_guard lock(m_mutex);
    (permission == Permission::ScreenRecording ? m_screen_recording : m_accessibility).note = std::move(note);
}

void SimMachine::set_glasses_sensor_note(std::string note)
{
    std::lock_guard lock(m_mutex);
    m_glasses_sensor_note = std::move(note);
}

std::string SimMachine::glasses_sensor_note()
{
    std::lock_guard lock(m_mutex);
    return m_glasses_sensor_note;
}

bool SimMachine::request_locked(Permission permission)
{
    auto& state = permission == Permission::ScreenRecording ? m_screen_recording : m_accessibility;
    if (state.granted)
        return true;
    ++state.prompts;
    if (state.answer == PermissionAnswer::GrantedAfterPrompt)
        state.granted = true;
    sync_event_tap_locked();
    return state.granted;
}

bool SimMachine::screen_capture_preflight()
{
    std::lock_guard lock(m_mutex);
    return m_screen_recording.granted;
}

bool SimMachine::screen_capture_request()
{
    std::lock_guard lock(m_mutex);
    return request_locked(Permission::ScreenRecording);
}

bool SimMachine::accessibility_trusted()
{
    std::lock_guard lock(m_mutex);
    return m_accessibility.granted;
}

bool SimMachine::accessibility_request()
{
    std::lock_guard lock(m_mutex);
    return request_locked(Permission::Accessibility);
}

std::string SimMachine::accessibility_note()
{
    std::lock_guard lock(m_mutex);
    return m_accessibility.note;
}

std::string SimMachine::screen_capture_note()
{
    std::lock_guard lock(m_mutex);
    return m_screen_recording.note;
}

// ---- Input

void SimMachine::click_middle() { click_button(input_handler::middle_button); }

void SimMachine::click_button(int64_t button)
{
    m_event_tap->post_button(input_handler::ButtonTransition::Pressed, button);
    m_event_tap->post_button(input_handler::ButtonTransition::Released, button);
}

zo::Result<Registration> SimMachine::do_register_hot_key(HotKey key, std::function<void(HotKeyState)> handler)
{
    std::lock_guard lock(m_mutex);
    for (auto const& [id, entry] : m_hot_keys) {
        if (entry.key == key)
            return sim_error(fmt::format("{} is registered already", to_string(key)));
    }
    auto const id = m_next_hot_key++;
    m_hot_keys.emplace(id, HotKeyEntry { key, std::make_shared<std::function<void(HotKeyState)>>(std::move(handler)) });
    return Registration([weak = weak_from_this(), id] {
        if (auto machine = weak.lock()) {
            std::lock_guard lock(machine->m_mutex);
            machine->m_hot_keys.erase(id);
        }
    });
}

size_t SimMachine::press_hot_key(HotKey key, HotKeyState state)
{
    std::vector<uint64_t> reached;
    {
        std::lock_guard lock(m_mutex);
        for (auto const& [id, entry] : m_hot_keys) {
            if (entry.key == key)
                reached.push_back(id);
        }
    }
    for (auto id : reached) {
        // The registration may be gone by the time the UI thread gets to it; then nothing runs.
        m_ui.post([weak = weak_from_this(), id, state] {
            auto machine = weak.lock();
            if (!machine)
                return;
            std::shared_ptr<std::function<void(HotKeyState)>> handler;
            {
                std::lock_guard lock(machine->m_mutex);
                auto found = machine->m_hot_keys.find(id);
                if (found == machine->m_hot_keys.end())
                    return;
                handler = found->second.handler;
            }
            (*handler)(state);
        });
    }
    return reached.size();
}

std::vector<HotKey> SimMachine::registered_hot_keys() const
{
    std::lock_guard lock(m_mutex);
    std::vector<HotKey> keys;
    for (auto const& [id, entry] : m_hot_keys)
        keys.push_back(entry.key);
    return keys;
}

// ---- Tray

void SimMachine::set_event_handler(std::function<void(TrayEvent)> handler)
{
    std::lock_guard lock(m_mutex);
    m_tray_handler = handler ? std::make_shared<std::function<void(TrayEvent)>>(std::move(handler)) : nullptr;
}

zo::Result<void> SimMachine::do_create_icon(TrayIcon icon)
{
    std::lock_guard lock(m_mutex);
    m_tray_icon = IconSize { icon.width, icon.height };
    return {};
}

zo::Result<void> SimMachine::click_tray(TrayEvent event)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_tray_icon)
            return sim_error("there is no tray icon to click");
    }
    m_ui.post([weak = weak_from_this(), event] {
        auto machine = weak.lock();
        if (!machine)
            return;
        std::shared_ptr<std::function<void(TrayEvent)>> handler;
        {
            std::lock_guard lock(machine->m_mutex);
            handler = machine->m_tray_handler;
        }
        if (handler)
            (*handler)(event);
    });
    return {};
}

std::optional<SimMachine::IconSize> SimMachine::tray_icon() const
{
    std::lock_guard lock(m_mutex);
    return m_tray_icon;
}

// ---- Dialogs

void SimMachine::post_dialog_answer(std::function<void(DialogAnswer)> on_closed, DialogAnswer answer)
{
    m_ui.post([on_closed = std::move(on_closed), answer = std::move(answer)] { on_closed(answer); });
}

void SimMachine::do_show(MessageDialog dialog, std::function<void(DialogAnswer)> on_closed)
{
    std::optional<DialogAnswer> answer;
    {
        std::lock_guard lock(m_mutex);
        m_dialogs_shown.push_back(std::move(dialog));
        if (m_queued_answers.empty()) {
            m_open_dialogs.push_back(OpenDialog { std::move(on_closed) });
            return;
        }
        answer = std::move(m_queued_answers.front());
        m_queued_answers.pop_front();
    }
    post_dialog_answer(std::move(on_closed), std::move(*answer));
}

bool SimMachine::answer_dialog(DialogAnswer answer)
{
    std::function<void(DialogAnswer)> on_closed;
    {
        std::lock_guard lock(m_mutex);
        if (m_open_dialogs.empty()) {
            m_queued_answers.push_back(std::move(answer));
            return false;
        }
        on_closed = std::move(m_open_dialogs.front().on_closed);
        m_open_dialogs.pop_front();
    }
    post_dialog_answer(std::move(on_closed), std::move(answer));
    return true;
}

std::vector<MessageDialog> SimMachine::dialogs_shown() const
{
    std::lock_guard lock(m_mutex);
    return m_dialogs_shown;
}

size_t SimMachine::open_dialogs() const
{
    std::lock_guard lock(m_mutex);
    return m_open_dialogs.size();
}

// ---- Opener

void SimMachine::set_open_url_failure(std::optional<std::string> message)
{
    std::lock_guard lock(m_mutex);
    m_open_url_failure = std::move(message);
}

void SimMachine::set_display_settings_failure(std::optional<std::string> message)
{
    std::lock_guard lock(m_mutex);
    m_display_settings_failure = std::move(message);
}

zo::Result<void> SimMachine::do_open_url(std::string const& url)
{
    std::lock_guard lock(m_mutex);
    if (m_open_url_failure)
        return sim_error(*m_open_url_failure);
    m_opened_urls.push_back(url);
    return {};
}

std::vector<std::string> SimMachine::opened_urls() const
{
    std::lock_guard lock(m_mutex);
    return m_opened_urls;
}

zo::Result<void> SimMachine::open_folder(std::filesystem::path const& folder)
{
    std::lock_guard lock(m_mutex);
    if (!std::filesystem::is_directory(folder))
        return sim_error("no folder at " + folder.string());
    m_opened_folders.push_back(folder);
    return {};
}

std::vector<std::filesystem::path> SimMachine::opened_folders() const
{
    std::lock_guard lock(m_mutex);
    return m_opened_folders;
}

zo::Result<void> SimMachine::open_display_settings()
{
    std::lock_guard lock(m_mutex);
    if (m_display_settings_failure)
        return sim_error(*m_display_settings_failure);
    ++m_display_settings_opened;
    return {};
}

size_t SimMachine::display_settings_opened() const
{
    std::lock_guard lock(m_mutex);
    return m_display_settings_opened;
}

}
