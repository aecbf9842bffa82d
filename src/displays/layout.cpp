#include <displays/layout.hpp>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace zelo_orbyx::displays {

using common_zox::RenderingWindow;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

void write_choices(ordered_json& entry, DesktopChoices const& choices)
{
    entry["enabled"] = choices.enabled;
    entry["capture_resolution"] = common_zox::variant_name(choices.capture_resolution);
    entry["capture_fps"] = common_zox::variant_name(choices.capture_fps);
}

// Reads one entry's members, naming the entry in every error.
class EntryReader {
public:
    EntryReader(json const& entry, std::string what)
        : m_entry(entry)
        , m_what(std::move(what))
    {
    }

    zo::Result<json const*> member(std::string_view name) const
    {
        auto const found = m_entry.find(name);
        if (found == m_entry.end())
            return zo::make_error(fmt::format("{} has no \"{}\"", m_what, name));
        return &*found;
    }

    zo::Result<uint32_t> u32(std::string_view name) const
    {
        auto const value = ZO_TRY(member(name));
        if (!value->is_number_unsigned() || value->get<uint64_t>() > std::numeric_limits<uint32_t>::max())
            return zo::make_error(fmt::format("{}: \"{}\" must be a whole number from 0 to 4294967295", m_what, name));
        return static_cast<uint32_t>(value->get<uint64_t>());
    }

    zo::Result<bool> boolean(std::string_view name) const
    {
        auto const value = ZO_TRY(member(name));
        if (!value->is_boolean())
            return zo::make_error(fmt::format("{}: \"{}\" must be true or false", m_what, name));
        return value->get<bool>();
    }

    zo::Result<std::string> text(std::string_view name) const
    {
        auto const value = ZO_TRY(member(name));
        if (!value->is_string())
            return zo::make_error(fmt::format("{}: \"{}\" must be a text", m_what, name));
        return value->get<std::string>();
    }

    template<typename E>
    zo::Result<E> variant(std::string_view name) const
    {
        auto const value = ZO_TRY(text(name));
        auto const parsed = common_zox::from_variant_name<E>(value);
        if (!parsed)
            return zo::make_error(fmt::format("{}: \"{}\" has no choice named {}", m_what, name, zo::debug_quoted(value)));
        return *parsed;
    }

    zo::Result<DesktopChoices> choices() const
    {
        auto const enabled = ZO_TRY(boolean("enabled"));
        auto const resolution = ZO_TRY(variant<common_zox::Resolution>("capture_resolution"));
        auto const fps = ZO_TRY(variant<common_zox::Fps>("capture_fps"));
        return DesktopChoices { .enabled = enabled, .capture_resolution = resolution, .capture_fps = fps };
    }

private:
    json const& m_entry;
    std::string m_what;
};

// The member `name` as a list of objects: empty when absent.
zo::Result<std::vector<json const*>> entries_of(json const& top, std::string_view name, std::string_view what)
{
    std::vector<json const*> entries;
    auto const found = top.find(name);
    if (found == top.end())
        return entries;
    if (!found->is_array())
        return zo::make_error(fmt::format("\"{}\" is not a list", name));
    for (size_t i = 0; i < found->size(); ++i) {
        if (!(*found)[i].is_object())
            return zo::make_error(fmt::format("{} {} is not a JSON object", what, i + 1));
        entries.push_back(&(*found)[i]);
    }
    return entries;
}

zo::Result<RememberedDesktop> read_desktop(json const& entry, size_t number)
{
    EntryReader const reader(entry, fmt::format("virtual desktop {}", number));
    RememberedDesktop desktop;
    desktop.config.name = ZO_TRY(reader.text("name"));
    for (auto [member, field] : { std::pair { "width", &virtual_display::VirtualDisplayConfig::width },
             std::pair { "height", &virtual_display::VirtualDisplayConfig::height },
             std::pair { "refresh_rate", &virtual_display::VirtualDisplayConfig::refresh_rate },
             std::pair { "ppi", &virtual_display::VirtualDisplayConfig::ppi } }) {
        desktop.config.*field = ZO_TRY(reader.u32(member));
    }
    desktop.config.hi_dpi = ZO_TRY(reader.boolean("hi_dpi"));
    if (!virtual_display::name_fits(desktop.config.name))
        return zo::make_error(fmt::format("virtual desktop {}: \"name\" must be 1 to {} characters with no control character", number,
            virtual_display::max_name_characters));
    if (!virtual_display::within_limits(desktop.config))
        return zo::make_error(fmt::format("virtual desktop {} is beyond what a display can be", number));
    desktop.choices = ZO_TRY(reader.choices());
    return desktop;
}

}

DesktopChoices DesktopChoices::of(common_zox::RenderingWindowProperties const& properties)
{
    return { .enabled = properties.enabled, .capture_resolution = properties.capture_resolution, .capture_fps = properties.capture_fps };
}

void DesktopChoices::apply_to(common_zox::RenderingWindowProperties& properties) const
{
    properties.enabled = enabled;
    properties.capture_resolution = capture_resolution;
    properties.capture_fps = capture_fps;
}

std::string layout_to_json(Layout const& layout)
{
    auto displays = ordered_json::array();
    for (auto const& [id, choices] : layout.displays) {
        ordered_json entry { { "id", id } };
        write_choices(entry, choices);
        displays.push_back(std::move(entry));
    }
    auto desktops = ordered_json::array();
    for (auto const& desktop : layout.virtual_desktops) {
        ordered_json entry {
            { "name", desktop.config.name },
            { "width", desktop.config.width },
            { "height", desktop.config.height },
            { "refresh_rate", desktop.config.refresh_rate },
            { "ppi", desktop.config.ppi },
            { "hi_dpi", desktop.config.hi_dpi },
        };
        write_choices(entry, desktop.choices);
        desktops.push_back(std::move(entry));
    }
    ordered_json const file { { "displays", std::move(displays) }, { "virtual_desktops", std::move(desktops) } };
    // A desktop's name comes from the user; what is not UTF-8 is replaced, never a reason to fail.
    return file.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

zo::Result<Layout> layout_from_json(std::string_view text)
{
    // The parser would take a NUL byte for the end of the text; JSON has none outside an escape.
    if (auto const nul = text.find('\0'); nul != std::string_view::npos)
        return zo::make_error(fmt::format("it is not valid JSON (at byte {})", nul + 1));
    json top;
    try {
        top = json::parse(text);
    } catch (json::parse_error const& error) {
        return zo::make_error(fmt::format("it is not valid JSON (at byte {})", error.byte));
    }
    if (!top.is_object())
        return zo::make_error("it is not a JSON object");

    Layout layout;
    auto const displays = ZO_TRY(entries_of(top, "displays", "display"));
    for (size_t i = 0; i < displays.size(); ++i) {
        EntryReader const reader(*displays[i], fmt::format("display {}", i + 1));
        auto const id = ZO_TRY(reader.u32("id"));
        auto const choices = ZO_TRY(reader.choices());
        if (!layout.displays.emplace(id, choices).second)
            return zo::make_error(fmt::format("display {} repeats the id {}", i + 1, id));
    }

    auto const desktops = ZO_TRY(entries_of(top, "virtual_desktops", "virtual desktop"));
    for (size_t i = 0; i < desktops.size(); ++i)
        layout.virtual_desktops.push_back(ZO_TRY(read_desktop(*desktops[i], i + 1)));
    return layout;
}

std::optional<DesktopChoices> choices_for(Layout const& layout, RenderingWindow const& record)
{
    for (auto const& desktop : layout.virtual_desktops) {
        if (desktop.display_id == record.id)
            return desktop.choices;
    }
    // A virtual display of this run is never one of the displays remembered by id, even when it
    // happens to get an id that a display had before.
    if (record.properties.is_virtual)
        return std::nullopt;
    auto const found = layout.displays.find(record.id);
    if (found == layout.displays.end())
        return std::nullopt;
    return found->second;
}

std::vector<RenderingWindow> apply_layout(std::vector<RenderingWindow>& monitors, std::vector<RenderingWindow> const& previous, Layout const& layout)
{
    std::vector<RenderingWindow> restored;
    for (auto& record : monitors) {
        bool const made_for_desktop = std::any_of(layout.virtual_desktops.begin(), layout.virtual_desktops.end(),
            [&](RememberedDesktop const& desktop) { return desktop.display_id == record.id; });
        if (made_for_desktop)
            record.properties.is_virtual = true;
        auto const choices = choices_for(layout, record);
        if (!choices)
            continue;
        choices->apply_to(record.properties);
        bool const listed_before = std::any_of(previous.begin(), previous.end(), [&](RenderingWindow const& old) { return old.id == record.id; });
        if (!listed_before)
            restored.push_back(record);
    }
    return restored;
}

void remember_choices(Layout& layout, RenderingWindow const& record)
{
    auto const choices = DesktopChoices::of(record.properties);
    for (auto& desktop : layout.virtual_desktops) {
        if (desktop.display_id == record.id) {
            desktop.choices = choices;
            return;
        }
    }
    if (!record.properties.is_virtual)
        layout.displays.insert_or_assign(record.id, choices);
}

void remember_virtual_desktop(Layout& layout, virtual_display::VirtualDisplayConfig config, uint32_t display_id, DesktopChoices choices)
{
    layout.virtual_desktops.push_back(RememberedDesktop { .config = std::move(config), .choices = choices, .display_id = display_id, .on_its_way = false });
}

bool forget_virtual_desktop(Layout& layout, uint32_t display_id)
{
    return std::erase_if(layout.virtual_desktops, [&](RememberedDesktop const& desktop) { return desktop.display_id == display_id; }) > 0;
}

size_t mark_desktops_to_make(Layout& layout, std::vector<RenderingWindow> const& monitors)
{
    size_t marked = 0;
    for (auto& desktop : layout.virtual_desktops) {
        bool const listed = desktop.display_id
            && std::any_of(monitors.begin(), monitors.end(), [&](RenderingWindow const& monitor) { return monitor.id == *desktop.display_id; });
        if (listed || desktop.on_its_way)
            continue;
        desktop.display_id.reset();
        desktop.on_its_way = true;
        ++marked;
    }
    return marked;
}

std::optional<virtual_display::VirtualDisplayConfig> next_desktop_to_make(Layout const& layout)
{
    for (auto const& desktop : layout.virtual_desktops) {
        if (desktop.on_its_way)
            return desktop.config;
    }
    return std::nullopt;
}

size_t desktops_on_their_way(Layout const& layout)
{
    return static_cast<size_t>(std::count_if(
        layout.virtual_desktops.begin(), layout.virtual_desktops.end(), [](RememberedDesktop const& desktop) { return desktop.on_its_way; }));
}

bool desktop_made(Layout& layout, virtual_display::VirtualDisplayConfig const& config, std::optional<uint32_t> display_id)
{
    for (auto& desktop : layout.virtual_desktops) {
        if (desktop.on_its_way && desktop.config == config) {
            desktop.on_its_way = false;
            desktop.display_id = display_id;
            return true;
        }
    }
    return false;
}

}
