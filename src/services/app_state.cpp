#include <services/app_state.hpp>

#include <displays/rendering_window_utils.hpp>

#include <zo/log.hpp>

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
    zo::ui::Subscription on_monitors;
    zo::ui::Subscription on_selection;

    void recompute() const { rendering_windows.set(displays::rendering_windows_of(monitors.peek(), selected_monitor.peek())); }
};

AppState AppState::create(zo::ui::Signal<std::optional<common_zox::RenderingWindow>> selected_monitor)
{
    AppState state;
    state.selected_monitor = std::move(selected_monitor);
    state.m_derivation = std::make_shared<Derivation>(Derivation {
        .monitors = state.monitors,
        .selected_monitor = state.selected_monitor,
        .rendering_windows = state.rendering_windows,
        .on_monitors = {},
        .on_selection = {},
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

void AppState::load_monitors(platform::Displays& displays, std::optional<uint32_t> virtual_display_id) const
{
    auto fresh = displays::get_rendering_windows(displays);
    auto const previous = monitors.peek();
    monitors.set(displays::merge_monitors(previous, std::move(fresh), virtual_display_id));

    auto const selected = selected_monitor.peek();
    if (!selected)
        return;
    zo::log::info(log_target, "Selected Monitor : {}", *selected);
    // A selection still listed is left as it was, old field values included.
    if (!displays::selection_still_present(selected, monitors.peek()))
        selected_monitor.set(std::nullopt);
}

}
