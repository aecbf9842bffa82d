#include <platform/platform.hpp>

#include <fmt/format.h>

#include <array>
#include <cctype>

namespace zelo_orbyx::platform {

DisplayInfo display_info(DisplayFacts const& facts)
{
    return DisplayInfo {
        .id = facts.id,
        .name = fmt::format("Display {}", facts.id),
        .friendly_name = facts.screen ? facts.screen->localized_name : fmt::format("Unknown Display {}", facts.id),
        .rotation = facts.rotation,
        .frequency = facts.refresh_rate,
        .is_primary = facts.is_main,
    };
}

zo::Result<DisplayFacts> display_with_id(std::vector<DisplayFacts> listed, uint32_t id, std::string_view back_end)
{
    for (auto& facts : listed) {
        // The listing was taken by value, so the match can be moved out of it; the first entry
        // with the id wins.
        if (facts.id == id)
            return std::move(facts);
    }
    return zo::make_error(fmt::format("{}: there is no display {}", back_end, id));
}

std::vector<uint32_t> displays_holding(std::vector<DisplayFacts> const& listed, double x, double y)
{
    std::vector<uint32_t> ids;
    for (auto const& facts : listed) {
        // With half-open bounds, displays side by side never both claim their shared edge: at
        // origin 0 and 1920 wide, x = 1919.5 is inside and x = 1920 belongs to the neighbour.
        // Overlapping displays each add their id.
        if (x >= facts.origin_x && x < facts.origin_x + facts.points_wide && y >= facts.origin_y && y < facts.origin_y + facts.points_high)
            ids.push_back(facts.id);
    }
    return ids;
}

zo::Result<DisplayFacts> Displays::display(uint32_t id)
{
    auto listed = ZO_TRY(active_displays());
    return display_with_id(std::move(listed), id, m_back_end);
}

zo::Result<std::vector<uint32_t>> Displays::displays_with_point(double x, double y)
{
    auto const listed = ZO_TRY(active_displays());
    return displays_holding(listed, x, y);
}

namespace {

// The order of the rows is the order in which to_string writes the names; parse_hot_key accepts
// them in any order.
constexpr std::array<std::pair<Modifier, std::string_view>, 4> modifier_names { {
    { Modifier::Control, "Control" },
    { Modifier::Shift, "Shift" },
    { Modifier::Alt, "Alt" },
    { Modifier::Super, "Super" },
} };

bool is_key_code(uint32_t code) { return (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9'); }

}

std::string to_string(HotKey key)
{
    std::string text;
    for (auto const& [modifier, name] : modifier_names) {
        if (key.modifiers & static_cast<uint8_t>(modifier)) {
            text += name;
            text += '+';
        }
    }
    // A code outside A-Z and 0-9 is written as a number, such as "#112", which parse_hot_key
    // refuses. Modifiers 5 with 'E' give "Control+Alt+E".
    text += is_key_code(key.key_code) ? std::string(1, static_cast<char>(key.key_code)) : fmt::format("#{}", key.key_code);
    return text;
}

std::optional<HotKey> parse_hot_key(std::string_view text)
{
    HotKey key;
    for (;;) {
        auto plus = text.find('+');
        if (plus == std::string_view::npos)
            break;
        auto const part = text.substr(0, plus);
        bool known = false;
        for (auto const& [modifier, name] : modifier_names) {
            if (part == name) {
                // Setting a bit twice changes nothing, so "Shift+Shift+A" reads as "Shift+A".
                key.modifiers |= static_cast<uint8_t>(modifier);
                known = true;
            }
        }
        if (!known)
            return std::nullopt;
        text.remove_prefix(plus + 1);
    }
    // What follows the last plus must be one character, so "Control+" and an empty text both fail
    // here.
    if (text.size() != 1)
        return std::nullopt;
    // Lower case is accepted for the key, though modifier names must match exactly.
    key.key_code = static_cast<uint32_t>(std::toupper(static_cast<unsigned char>(text[0])));
    if (!is_key_code(key.key_code))
        return std::nullopt;
    return key;
}

zo::Result<Registration> HotKeys::register_hot_key(HotKey key, std::function<void(HotKeyState)> handler)
{
    if (!is_key_code(key.key_code))
        return zo::make_error(fmt::format("Not a letter or digit key: {}", key.key_code));
    if (!handler)
        return zo::make_error("A hot key needs a handler");
    return do_register_hot_key(key, std::move(handler));
}

zo::Result<void> Tray::create_icon(TrayIcon icon)
{
    // Widening the width first keeps the product out of 32 bits, where 65536 x 65536 would wrap to
    // 0. A 16 x 16 icon needs 1024 bytes.
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != uint64_t { icon.width } * icon.height * 4)
        return zo::make_error(fmt::format("A {} x {} icon needs {} bytes of pixels, not {}", icon.width, icon.height,
            uint64_t { icon.width } * icon.height * 4, icon.rgba.size()));
    return do_create_icon(std::move(icon));
}

zo::Result<void> Dialogs::show(MessageDialog dialog, std::function<void(DialogAnswer)> on_closed)
{
    if (dialog.buttons.empty())
        return zo::make_error("A dialog needs at least one button");
    if (!on_closed)
        return zo::make_error("A dialog needs a handler for its answer");
    do_show(std::move(dialog), std::move(on_closed));
    return {};
}

namespace {

// Why the address may not be opened, in words for the log; nothing when it may.
std::optional<std::string> why_not_openable(std::string_view url)
{
    std::string_view rest;
    auto starts_with_scheme = [&](std::string_view scheme) {
        if (url.size() < scheme.size())
            return false;
        for (size_t i = 0; i < scheme.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i])
                return false;
        }
        rest = url.substr(scheme.size());
        return true;
    };
    if (!starts_with_scheme("https://") && !starts_with_scheme("http://"))
        return "Not an http or https address";
    for (char c : url) {
        // Without the cast, a byte from 0x80 up could be negative where char is signed and be
        // refused as a control character.
        auto const byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f)
            return "Not a valid address: it holds a space or a control character";
    }
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#')
        return "Not a valid address: it names no host";
    return std::nullopt;
}

}

bool is_openable_url(std::string_view url) { return !why_not_openable(url); }

std::optional<zo::Error> input_watch_unavailable(Platform const& platform)
{
    // Where the hot key is missing its words speak for both: they say what still works.
    if (auto keys = platform.hot_keys ? platform.hot_keys->unavailable() : std::nullopt)
        return keys;
    // A facility the platform lacks counts as nothing to report.
    return platform.middle_button ? platform.middle_button->unavailable() : std::nullopt;
}

zo::Result<void> Opener::open_url(std::string_view url)
{
    if (auto why = why_not_openable(url))
        return zo::make_error(fmt::format("{}: \"{}\"", *why, url));
    return do_open_url(std::string(url));
}

}
