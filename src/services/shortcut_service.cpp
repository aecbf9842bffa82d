/*
 * Feeds two input sources, the middle button and a global hot key, into channels of empty
 * messages. Button events reach the UI executor through a channel read by a coroutine, which looks
 * up the current listener in a slot shared with the service, so a replaced listener takes effect
 * without a new watch. The hot key bypasses that slot and keeps the sender it was registered with.
 */
#include <services/shortcut_service.hpp>

#include <zo/log.hpp>


namespace zelo_orbyx::services {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::services::shortcut_service";

// The press is dropped so that one click makes one request, whichever order the back end's thread
// and the UI loop see them in.
zo::runtime::Task follow_releases(zo::runtime::Receiver<input_handler::ButtonEvent> events, zo::runtime::Slot<std::optional<ShortcutSender>> listener)
{
    while (auto event = co_await events.recv()) {
        if (event->transition != input_handler::ButtonTransition::Released || event->button != input_handler::middle_button)
            continue;
        // Locked anew for each release and let go before the next co_await, so set_listener can
        // swap the sender between two clicks.
        auto slot = listener.lock();
        if (*slot)
            (*slot)->send(ShortcutMessage {});
    }
}

}

ShortcutService::ShortcutService(std::shared_ptr<platform::MiddleButton> middle_button, zo::runtime::Executor& ui)
    : m_middle_button(std::move(middle_button))
    , m_ui(&ui)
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
    // Stored before the watch starts, so the first release already finds a listener.
    m_listener.set(std::move(sender));
    start_watch_if_needed();
}

void ShortcutService::start_watch_if_needed()
{
    if (m_started)
        return;
    // Set before the watch is tried, so a failed watch is not tried again by a later set_listener.
    m_started = true;
    auto [buttons, events] = zo::runtime::channel<input_handler::ButtonEvent>();
    zo::log::info(log_target, "Starting Shortcut Service");
    auto watch = m_middle_button->watch(std::move(buttons));
    if (!watch) {
        // The hub runs on without middle-button capture; the keyboard shortcut may still work.
        zo::log::error(log_target, "Failed to watch the middle button: {}", watch.error().message);
        return;
    }
    m_watch.emplace(std::move(*watch));
    m_tasks.spawn(*m_ui, follow_releases(std::move(events), m_listener));
}

zo::Result<platform::Registration> register_keyboard_shortcut(platform::HotKeys& hot_keys, ShortcutSender sender)
{
    return hot_keys.register_hot_key(platform::control_e, [sender = std::move(sender)](platform::HotKeyState) {
        zo::log::info(log_target, "KeyboardShortcut called Called");
        sender.send(ShortcutMessage {});
    });
}

}
