#pragma once

// ShortcutService: sends the pointer into the AR space on a middle click anywhere. The first
// set_listener starts the input worker, which starts the platform's middle-button watch; both then
// live for the rest of the run. The keyboard shortcut (Control+E) is registered by the home page with
// register_keyboard_shortcut and ends in the same channel.
//
// The root holds the one instance in a shared handle. set_listener and register_keyboard_shortcut
// belong to the UI thread; the listener slot is shared with the worker thread, which locks it for
// one send at a time.

#include <platform/platform.hpp>

#include <runtime/channel.hpp>
#include <runtime/shared.hpp>
#include <zo/result.hpp>

#include <memory>
#include <optional>

namespace zelo_orbyx::services {

// One request to send the pointer into the AR space.
struct ShortcutMessage {
    friend bool operator==(ShortcutMessage const&, ShortcutMessage const&) = default;
};
using ShortcutSender = zo::runtime::Sender<ShortcutMessage>;

class ShortcutService {
public:
    // No input capture until the first set_listener.
    explicit ShortcutService(std::shared_ptr<platform::MiddleButton> middle_button);

    // Replaces the listener; the first call starts the worker and with it the middle-button watch.
    void set_listener(ShortcutSender sender);
    // One request on the listener, as a press of the hot key or the middle button makes: for the
    // command line's --enter-ar. An error when no page follows the requests (yet, or any more).
    zo::Result<void> request();
    bool started() const { return m_started; }

private:
    void start_server_if_needed();

    std::shared_ptr<platform::MiddleButton> m_middle_button;
    zo::runtime::Slot<std::optional<ShortcutSender>> m_listener;
    bool m_started { false };
};

// Registers Control+E with the global hot-key facility for as long as the registration lives: each
// press and each release logs "KeyboardShortcut called Called" and sends one message on `sender`.
[[nodiscard]] zo::Result<platform::Registration> register_keyboard_shortcut(platform::HotKeys&, ShortcutSender sender);

}
