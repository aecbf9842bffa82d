#pragma once

// ShortcutService: sends the pointer into the AR space on a middle click anywhere. The first
// set_listener starts the platform's middle-button watch, whose button events a task of the service
// on the UI executor receives, passing each middle-button release on to the listener; the watch
// and the task live as long as the service. The keyboard shortcut (Control+E) is registered by the
// home page with register_keyboard_shortcut and ends in the same channel.
//
// The root holds the one instance in a shared handle. Everything here is UI thread only, and the
// service is destroyed there.

#include <platform/platform.hpp>

#include <runtime/channel.hpp>
#include <runtime/executor.hpp>
#include <runtime/shared.hpp>
#include <runtime/task.hpp>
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
    // No input capture until the first set_listener. `ui` runs the task that receives the button
    // events, and must outlive the service.
    ShortcutService(std::shared_ptr<platform::MiddleButton> middle_button, zo::runtime::Executor& ui);

    // Replaces the listener; the first call starts the middle-button watch.
    void set_listener(ShortcutSender sender);
    // One request on the listener, as a press of the hot key or the middle button makes: for the
    // command line's --enter-ar. An error when no page follows the requests (yet, or any more).
    zo::Result<void> request();
    bool started() const { return m_started; }

private:
    void start_watch_if_needed();

    std::shared_ptr<platform::MiddleButton> m_middle_button;
    zo::runtime::Executor* m_ui;
    zo::runtime::Slot<std::optional<ShortcutSender>> m_listener;
    std::optional<platform::Registration> m_watch;
    zo::runtime::TaskScope m_tasks;
    bool m_started { false };
};

// Registers Control+E with the global hot-key facility for as long as the registration lives: each
// press and each release logs "KeyboardShortcut called Called" and sends one message on `sender`.
[[nodiscard]] zo::Result<platform::Registration> register_keyboard_shortcut(platform::HotKeys&, ShortcutSender sender);

}
