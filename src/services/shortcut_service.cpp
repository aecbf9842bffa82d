#include <services/shortcut_service.hpp>

#include <input_handler/mac_capture.hpp>
#include <zo/log.hpp>

#include <system_error>
#include <thread>

namespace zelo_orbyx::services {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::services::shortcut_service";

void run_worker(std::shared_ptr<input_handler::EventTapBackend> event_tap, zo::runtime::Slot<std::optional<ShortcutSender>> listener)
{
    auto [buttons, events] = zo::runtime::channel<input_handler::ButtonEvent>();
    zo::log::info(log_target, "Starting Shortcut Service");
    input_handler::mac_capture::listen_middle_button(std::move(event_tap), std::move(buttons));
    while (auto event = events.recv_blocking()) {
        if (event->transition != input_handler::ButtonTransition::Released || event->button != input_handler::middle_button)
            continue;
        auto slot = listener.lock();
        if (*slot)
            (*slot)->send(ShortcutMessage {});
    }
}

}

ShortcutService::ShortcutService(std::shared_ptr<input_handler::EventTapBackend> event_tap)
    : m_event_tap(std::move(event_tap))
{
}

void ShortcutService::set_listener(ShortcutSender sender)
{
    m_listener.set(std::move(sender));
    start_server_if_needed();
}

void ShortcutService::start_server_if_needed()
{
    if (m_started)
        return;
    m_started = true;
    try {
        std::thread(run_worker, m_event_tap, m_listener).detach();
    } catch (std::system_error const& error) {
        // The hub runs on without middle-button capture; the keyboard shortcut still works.
        zo::log::error(log_target, "Failed to start the shortcut worker: {}", error.what());
    }
}

zo::Result<platform::Registration> register_keyboard_shortcut(platform::HotKeys& hot_keys, ShortcutSender sender)
{
    return hot_keys.register_hot_key(platform::control_e, [sender = std::move(sender)](platform::HotKeyState) {
        zo::log::info(log_target, "KeyboardShortcut called Called");
        sender.send(ShortcutMessage {});
    });
}

}
