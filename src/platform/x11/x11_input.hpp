#pragma once

// Input of an X11 session: global hot keys as passive key grabs on the root window, and the middle
// button watched through XInput2's raw button events, which every client may hear without taking the
// click from the window under the pointer.
//
// Threads: each hot key and each middle-button watch keeps a connection of its own, read on its own
// thread. Hot-key handlers run on the UI executor; middle-button events go out from the watch's
// thread.

#include <platform/platform.hpp>

#include <runtime/executor.hpp>

#include <memory>

namespace zelo_orbyx::platform::x11 {

class X11HotKeys final : public HotKeys {
public:
    // `ui` must outlive the facility and its registrations.
    explicit X11HotKeys(zo::runtime::Executor& ui)
        : m_ui(ui)
    {
    }

protected:
    // Grabs the key with each combination of Caps Lock and Num Lock, so that neither lock stops it;
    // fails, naming the combination, when another program holds it.
    zo::Result<Registration> do_register_hot_key(HotKey, std::function<void(HotKeyState)>) override;

private:
    zo::runtime::Executor& m_ui;
};

class X11MiddleButton final : public MiddleButton {
public:
    // Fails when the X server lacks XInput 2.2 (or cannot be reached).
    zo::Result<Registration> watch(zo::runtime::Sender<input_handler::ButtonEvent> sender) override;
};

}
