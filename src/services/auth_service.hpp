#pragma once

// AuthService: the start-up gate. It holds the has_opened_first_time settings entry and asks the
// platform, without prompting, whether both permissions the hub needs are granted. The permission
// requests of the information page are the free functions below.
//
// UI thread only.

#include <platform/platform.hpp>

#include <ui/signal.hpp>

#include <memory>

namespace zelo_orbyx::services {

class AuthService {
public:
    // `has_opened_first_time` is the settings entry of that name, bound by the root.
    AuthService(std::shared_ptr<platform::Permissions> permissions, zo::ui::Signal<bool> has_opened_first_time);

    // True when start-up may go straight to the home page: the first-run flag is clear and both
    // screen recording and accessibility are granted. Logs the first permission found missing.
    bool can_go_to_home() const;

    bool has_opened_first_time() const { return m_has_opened_first_time.peek(); }
    // Writing the entry saves it.
    void set_has_opened_first_time(bool value) { m_has_opened_first_time.set(value); }

private:
    std::shared_ptr<platform::Permissions> m_permissions;
    zo::ui::Signal<bool> m_has_opened_first_time;
};

// Looks only, as the information page does on its first render.
bool screen_recording_granted(platform::Permissions&);
bool accessibility_granted(platform::Permissions&);

// The grant buttons: the system may show its prompt. True when the permission is granted.
bool request_screen_recording(platform::Permissions&);
bool request_permission(platform::Permissions&);

}
