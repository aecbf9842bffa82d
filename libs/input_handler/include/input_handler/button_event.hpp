#pragma once

// What the event tap reports: a mouse button going down or up.

#include <cstdint>
#include <string>

namespace input_handler {

enum class ButtonTransition : uint8_t { Pressed, Released };

// The button numbers as the system gives them: 0 left, 1 right, 2 middle, 3 and up the others.
inline constexpr int64_t middle_button = 2;

struct ButtonEvent {
    ButtonTransition transition { ButtonTransition::Pressed };
    int64_t button { 0 };

    friend bool operator==(ButtonEvent const&, ButtonEvent const&) = default;
};

// ButtonEvent { transition: Released, button: 2 }
std::string debug_string(ButtonEvent const&);

}
