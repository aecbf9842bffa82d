#include <platform/event_tap_middle_button.hpp>

#include <input_handler/mac_capture.hpp>

namespace zelo_orbyx::platform {

zo::Result<Registration> EventTapMiddleButton::watch(zo::runtime::Sender<input_handler::ButtonEvent> sender)
{
    input_handler::mac_capture::listen_middle_button(m_backend, std::move(sender));
    return Registration();
}

}
