#include <services/app_state.hpp>

#include <displays/rendering_window_utils.hpp>

#include <zo/log.hpp>

#include <utility>

namespace zelo_orbyx::services {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::services::app_state";

}

// Keeps rendering_windows current. The watchers reach the parts through a weak reference, so the
// parts' own watcher lists never keep them alive.
struct AppState::Derivation {
    zo::ui::Signal<std::vector<common_zox::RenderingWindow>> monitors;
    zo::ui::Signal<std::optional<common_zox::RenderingWindow>> selected_monitor;
    zo::ui::Signal<std::vector<common_zox::RenderingWindow>> rendering_windows;
    zo::Registration on_monitors;
    zo::Registration on_selection;
    // Whether the last listing failed, so that a compositor that stays away is logged once.
    bool listing_failed { false };

    void recompute() const { rendering_windows.set(displays::rendering_windows_of(monitors.peek(), selected_monitor.peek())); }
};

AppState AppState::create(zo::ui::Signal<std::optional<common_zox::RenderingWindow>> selected_monitor, LayoutFile layout_file)
{
    AppState state;
    state.selected_monitor = std::move(selected_monitor);
    state.layout.set(layout_file.load());
    state.m_layout_file = std::move(layout_file);
    state.m_derivation = std::make_shared<Derivation>(Derivation {
        .monitors = state.monitors,
        .selected_monitor = state.selected_monitor,
        .rendering_windows = state.rendering_windows,
        .on_monitors = {},
        .on_selection = {},
        .listing_failed = false,
    });
    auto recompute = [weak = std::weak_ptr<Derivation>(state.m_derivation)] {
        if (auto derivation = weak.lock())
            derivation->recompute();
    };
    state.m_derivation->recompute();
    state.m_derivation->on_monitors = state.monitors.watch(recompute);
    state.m_derivation->on_selection = state.selected_monitor.watch(recompute);
    return state;
}

std::vector<common_zox::RenderingWindow> AppState::load_monitors(platform::Displays& displays, std::optional<uint32_t> virtual_display_id) const
{
    auto fresh = displays::get_rendering_windows(displays);
    if (!fresh) {
        // An empty list here would read as "every display unplugged" and clear the user's choice.
        if (!std::exchange(m_derivation->listing_failed, true))
            zo::log::warn(log_target, "The displays cannot be listed, so the last known list is kept: {}", fresh.error().message);
        return {};
    }
    if (std::exchange(m_derivation->listing_failed, false))
        zo::log::info(log_target, "The displays are listed again");
    auto const previous = monitors.peek();
    auto merged = displays::merge_monitors(previous, std::move(*fresh), virtual_display_id);
    auto restored = displays::apply_layout(merged, previous, layout.peek());
    monitors.set(std::move(merged));

    auto const selected = selected_monitor.peek();
    if (!selected)
        return restored;
    zo::log::info(log_target, "Selected Monitor : {}", *selected);
    // A selection still listed is left as it was, old field values included.
    if (!displays::selection_still_present(selected, monitors.peek()))
        selected_monitor.set(std::nullopt);
    return restored;
}

void AppState::change_layout(std::function<void(displays::Layout&)> const& change) const
{
    layout.update(change);
    m_layout_file.save(layout.peek());
}

void AppState::remember_choices(common_zox::RenderingWindow const& record) const
{
    change_layout([&](displays::Layout& remembered) { displays::remember_choices(remembered, record); });
}

void AppState::remember_virtual_desktop(virtual_display::VirtualDisplayConfig config, uint32_t display_id) const
{
    change_layout([&](displays::Layout& remembered) { displays::remember_virtual_desktop(remembered, std::move(config), display_id, {}); });
}

void AppState::forget_virtual_desktop(uint32_t display_id) const
{
    change_layout([&](displays::Layout& remembered) { displays::forget_virtual_desktop(remembered, display_id); });
}

std::vector<common_zox::RenderingWindow> AppState::reset_layout() const
{
    zo::log::info(log_target, "Layout reset: every display's choices are back to the defaults, and no virtual desktop is remembered");
    change_layout([](displays::Layout& remembered) { remembered = {}; });
    std::vector<common_zox::RenderingWindow> changed;
    monitors.update([&](std::vector<common_zox::RenderingWindow>& list) {
        for (auto& record : list) {
            auto const before = record.properties;
            displays::DesktopChoices {}.apply_to(record.properties);
            if (record.properties != before)
                changed.push_back(record);
        }
    });
    return changed;
}

}
