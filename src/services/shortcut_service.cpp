#include <services/shortcut_service.hpp>

#include <zo/log.hpp>

#include <system_error>
#include <thread>

namespace zelo_orbyx::services {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::services::shortcut_service";

void run_worker(std::shared_ptr<platform::MiddleButton> middle_button, zo::runtime::Slot<std::optional<ShortcutSender>> listener)
{
    auto [buttons, events] = zo::runtime::channel<input_handler::ButtonEvent>();
    zo::log::info(log_target, "Starting Shortcut Service");
    auto watch = middle_button->watch(std::move(buttons));
    if (!watch) {
        // The hub runs on without middle-button capture; the keyboard shortcut may still work.
        zo::log::error(log_target, "Failed to watch the middle button: {}", watch.error().message);
        return;
    }
    while (auto event = events.recv_blocking()) {
        if (event->transition != input_handler::ButtonTransition::Released || event->button != input_handler::middle_button)
            continue;
        auto slot = listener.lock();
        if (*slot)
            (*slot)->send(ShortcutMessage {});
    }
}

}

ShortcutService::ShortcutService(std::shared_ptr<platform::MiddleButton> middle_button)
    : m_middle_button(std::move(middle_button))
{
}

zo::Result<void> ShortcutService::request()
{
    auto slot = m_listener.lock();
    if (!*slot || !(*slot)->send(ShortcutMessage {}))
        return zo::make_error("the hub's home page is not showing, so nothing follows the request");
    return {};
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
        std::thread(run_worker, m_middle_button, m_listener).detach();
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
