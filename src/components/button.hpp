#pragma once

// The kit's button. UI thread only, like every component.

#include <ui/callback.hpp>
#include <ui/element.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace zelo_orbyx::components {

enum class ButtonVariant : uint8_t { Default, Destructive, Outline, Secondary, Ghost, Link };
enum class ButtonSize : uint8_t { Default, Sm, Lg, Icon };

std::string_view variant_classes(ButtonVariant);
std::string_view size_classes(ButtonSize);

// The classes every button starts with.
inline constexpr std::string_view button_base_classes
    = "inline-flex items-center justify-center gap-2 whitespace-nowrap rounded-md text-sm font-medium ring-offset-background "
      "transition-colors focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2 "
      "disabled:pointer-events-none disabled:opacity-50 [&_svg]:pointer-events-none [&_svg]:size-4 [&_svg]:shrink-0";

struct ButtonProps {
    ButtonVariant variant { ButtonVariant::Default };
    ButtonSize size { ButtonSize::Default };
    // Renders a span that carries the classes and the click, for content that is itself interactive.
    bool as_child { false };
    std::string class_ {};
    zo::ui::Element children {};
    zo::ui::EventHandler onclick {};
    bool disabled { false };
    // The name a screen reader gives a button that shows only an icon.
    std::string label {};

    friend bool operator==(const ButtonProps&, const ButtonProps&) = default;
};

// base + " " + variant + " " + size + " " + class_: ends in a space when class_ is empty.
std::string button_classes(const ButtonProps&);

zo::ui::Element Button(const ButtonProps&);

}
