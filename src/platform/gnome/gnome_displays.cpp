#include <platform/gnome/gnome_displays.hpp>
#include <platform/linux/display_watchers.hpp>

#include <fmt/format.h>

namespace zelo_orbyx::platform::gnome {

zo::Result<MutterState> read_current_state(SessionBus& bus)
{
    auto reply = bus.call(display_config_name, display_config_path, display_config_name, "GetCurrentState", nullptr, current_state_type);
    if (!reply)
        return zo::make_error(fmt::format("gnome: Mutter's DisplayConfig did not answer: {}", reply.error().message));
    return parse_current_state(reply->get());
}

zo::Result<std::shared_ptr<GnomeDisplays>> GnomeDisplays::create(zo::runtime::Executor& ui, std::shared_ptr<SessionBus> bus)
{
    if (!bus->has_owner(display_config_name))
        return zo::make_error(fmt::format("gnome: the session bus has no {}, so this is not a GNOME (Mutter) session", display_config_name));
    auto displays = std::shared_ptr<GnomeDisplays>(new GnomeDisplays(std::move(bus)));
    displays->m_monitors_changed = displays->m_bus->subscribe(display_config_name, display_config_name, "MonitorsChanged", display_config_path,
        [tell = displays->m_watchers->teller(ui)](GVariant*) { tell(); });
    return displays;
}

GnomeDisplays::GnomeDisplays(std::shared_ptr<SessionBus> bus)
    : m_bus(std::move(bus))
    , m_watchers(std::make_shared<linux_common::DisplayWatchers>())
{
}

GnomeDisplays::~GnomeDisplays() = default;

zo::Result<std::vector<DisplayFacts>> GnomeDisplays::active_displays()
{
    auto state = read_current_state(*m_bus);
    if (!state)
        return state.error();
    return facts_of(*state);
}

zo::Result<DisplayFacts> GnomeDisplays::display(uint32_t id)
{
    auto listed = active_displays();
    if (!listed)
        return listed.error();
    return display_with_id(std::move(*listed), id, back_end_name);
}

zo::Result<std::vector<uint32_t>> GnomeDisplays::displays_with_point(double x, double y)
{
    auto listed = active_displays();
    if (!listed)
        return listed.error();
    return displays_holding(*listed, x, y);
}

zo::Result<Registration> GnomeDisplays::watch_changes(std::function<void()> on_change) { return m_watchers->add(std::move(on_change)); }

}
