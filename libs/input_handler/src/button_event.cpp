#include <input_handler/button_event.hpp>

namespace input_handler {

std::string debug_string(ButtonEvent const& event)
{
    return std::string("ButtonEvent { transition: ") + (event.transition == ButtonTransition::Pressed ? "Pressed" : "Released")
        + ", button: " + std::to_string(event.button) + " }";
}

}
