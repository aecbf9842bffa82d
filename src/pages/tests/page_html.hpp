#pragma once

// What the page tests share: HTML without handler ids, the kit's class texts as HTML writes them,
// and an icon's markup.

#include "components/button.hpp"

#include <ui/html.hpp>

#include <regex>
#include <string>
#include <string_view>

namespace zelo_orbyx::pages::testing {

// Handler ids differ from run to run; the tests only care that a listener is there. Element ids
// ("zo-3", "zo-3-list") depend on how many components asked for one before, so they read "zo-N".
inline std::string without_ids(const std::string& html)
{
    auto const listeners = std::regex_replace(html, std::regex(R"re( data-zo-(\w+)="\d+")re"), " data-zo-$1");
    return std::regex_replace(listeners, std::regex(R"re("zo-\d+)re"), "\"zo-N");
}

inline std::string svg(std::string_view name, std::string_view classes)
{
    return "<svg class=\"" + std::string(classes) + "\" data-lucide=\"" + std::string(name)
        + "\" xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"20\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" "
          "stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\" aria-hidden=\"true\"></svg>";
}

// The class attribute of a kit Button with the default variant and size and `extra` classes.
inline std::string default_button(std::string_view extra)
{
    return zo::ui::escape_html(components::button_base_classes) + " bg-primary text-primary-foreground hover:bg-primary/90 h-10 px-4 py-2 "
        + std::string(extra);
}

inline std::string outline_button(components::ButtonSize size, std::string_view extra)
{
    return zo::ui::escape_html(components::button_base_classes) + " border border-input bg-background hover:bg-accent hover:text-accent-foreground "
        + std::string(components::size_classes(size)) + " " + std::string(extra);
}

}
