#include <services/auth_service.hpp>

#include <zo/log.hpp>

namespace zelo_orbyx::services {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::services::auth_service";

}

AuthService::AuthService(std::shared_ptr<platform::Permissions> permissions, zo::ui::Signal<bool> has_opened_first_time)
    : m_permissions(std::move(permissions))
    , m_has_opened_first_time(std::move(has_opened_first_time))
{
}

bool AuthService::can_go_to_home() const
{
    if (m_has_opened_first_time.peek())
        return false;
    if (!m_permissions->screen_capture_preflight()) {
        zo::log::error(log_target, "Recording permission not granted");
        return false;
    }
    if (!m_permissions->accessibility_trusted()) {
        zo::log::error(log_target, "Accessibility permission not granted");
        return false;
    }
    return true;
}

bool screen_recording_granted(platform::Permissions& permissions) { return permissions.screen_capture_preflight(); }

bool accessibility_granted(platform::Permissions& permissions) { return permissions.accessibility_trusted(); }

bool request_screen_recording(platform::Permissions& permissions) { return permissions.screen_capture_request(); }

bool request_permission(platform::Permissions& permissions) { return permissions.accessibility_request(); }

}
