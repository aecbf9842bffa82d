#include <services/display_service.hpp>

#include <common_zox/rendering_window.hpp>
#include <zo/log.hpp>

#include <algorithm>

namespace zelo_orbyx::services {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::services::display_service";

bool is_listed(platform::Displays& displays, uint32_t id)
{
    // A failed listing counts as one without the display.
    auto listed = displays.active_displays();
    return listed && std::any_of(listed->begin(), listed->end(), [id](auto const& facts) { return facts.id == id; });
}

}

std::string debug_string(zo::Result<std::optional<uint32_t>> const& outcome)
{
    if (!outcome)
        return "Err(" + common_zox::debug_quoted(outcome.error().message) + ")";
    if (!*outcome)
        return "Ok(None)";
    return "Ok(Some(" + std::to_string(**outcome) + "))";
}

std::string debug_string(zo::Result<void> const& outcome)
{
    if (!outcome)
        return "Err(" + common_zox::debug_quoted(outcome.error().message) + ")";
    return "Ok(())";
}

DisplayService DisplayService::create(platform::Platform const& platform)
{
    return DisplayService(virtual_display::VirtualDisplay::create(platform.virtual_displays), platform.displays);
}

DisplayService::DisplayService(virtual_display::VirtualDisplay handle, std::shared_ptr<platform::Displays> displays)
    : m_handle(std::move(handle))
    , m_displays(std::move(displays))
{
}

zo::runtime::Async<zo::Result<uint32_t>> DisplayService::add_virtual_display(zo::runtime::Shared<DisplayService> service,
    virtual_display::VirtualDisplayConfig config, zo::runtime::BackgroundRuntime& background)
{
    zo::log::info(log_target, "Adding Virtual Display...");
    std::optional<virtual_display::VirtualDisplay> handle;
    std::shared_ptr<platform::Displays> displays;
    {
        auto locked = service.write();
        handle.emplace(locked->m_handle);
        displays = locked->m_displays;
    }

    // The worker's reply is waited for on the background runtime, so the window stays responsive.
    auto create = [handle = *handle, config = std::move(config)] { return handle.create_display(config); };
    zo::Result<std::optional<uint32_t>> outcome = co_await zo::runtime::run_on(background, create);
    zo::log::info(log_target, "Create Display: {}", debug_string(outcome));
    if (!outcome || !*outcome)
        co_return zo::make_error(std::string(failed_to_add_virtual_display));

    uint32_t const id = **outcome;
    zo::log::info(log_target, "Added {}", id);
    for (int check = 0; check < display_checks; ++check) {
        if (is_listed(*displays, id)) {
            zo::log::info(log_target, "Display Added");
            co_return id;
        }
        co_await zo::runtime::sleep_for(check_interval);
    }
    // The display the worker made stays in place.
    co_return zo::make_error(std::string(failed_to_add_virtual_display));
}

void DisplayService::remove_virtual_display(uint32_t id)
{
    zo::log::info(log_target, "Removing Virtual Display...");
    auto outcome = m_handle.remove_display(id);
    zo::log::info(log_target, "Remove Display: {}", debug_string(outcome));
}

}
