#include <platform/gnome/gnome_displays.hpp>
#include <platform/linux/display_watchers.hpp>

#include <zo/log.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace zelo_orbyx::platform::gnome {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::platform::gnome::displays";

zo::Result<std::string> owner_of(SessionBus& bus, char const* name, std::chrono::milliseconds timeout)
{
    auto const reply = ZO_TRY(bus.call(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name), "(s)", timeout));
    char const* owner = nullptr;
    g_variant_get(reply.get(), "(&s)", &owner);
    return std::string(owner);
}

// The state without the screen casts' virtual monitors: they end with the Mutter that made them.
void drop_screen_casts(MutterState& state)
{
    std::erase_if(state.monitors, [](auto const& monitor) { return is_screen_cast_monitor(monitor.identity); });
    std::erase_if(state.logical_monitors, [](auto const& logical) {
        return std::any_of(logical.monitors.begin(), logical.monitors.end(), [](auto const& identity) { return is_screen_cast_monitor(identity); });
    });
}

}

zo::Result<MutterState> read_current_state(SessionBus& bus, std::chrono::milliseconds timeout)
{
    auto reply = bus.call(display_config_name, display_config_path, display_config_name, "GetCurrentState", nullptr, current_state_type, timeout);
    if (!reply)
        return zo::make_error(fmt::format("gnome: Mutter's DisplayConfig did not answer: {}", reply.error().message));
    auto owner = owner_of(bus, display_config_name, timeout);
    if (!owner)
        return zo::make_error(fmt::format("gnome: Mutter's DisplayConfig has no owner: {}", owner.error().message));
    auto state = parse_current_state(reply->get());
    state.instance = std::move(*owner);
    return state;
}

void DesktopNames::set(uint32_t id, std::string name)
{
    std::lock_guard lock(m_mutex);
    m_names[id] = std::move(name);
}

void DesktopNames::forget(uint32_t id)
{
    std::lock_guard lock(m_mutex);
    m_names.erase(id);
}

std::optional<std::string> DesktopNames::find(uint32_t id) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_names.find(id);
    return found == m_names.end() ? std::nullopt : std::optional(found->second);
}

struct GnomeDisplays::Cache {
    std::mutex mutex;
    MutterState state;
    // Mutter's unique name while DisplayConfig has an owner.
    std::optional<std::string> owner;
    // Why the last reading failed, once logged; empty while Mutter answers.
    std::string failure;
    // Tells the watchers on the UI executor; emptied when the facility goes, so a late reply posts
    // nothing.
    std::function<void()> tell;

    // On the bus thread, or any thread for the first reading.
    void refresh(SessionBus& bus, std::shared_ptr<Cache> const& self)
    {
        bus.call_async(display_config_name, display_config_path, display_config_name, "GetCurrentState", nullptr, current_state_type,
            [self](zo::Result<Variant> reply) { self->take(std::move(reply)); });
    }

    void take(zo::Result<Variant> reply)
    {
        std::lock_guard lock(mutex);
        if (!reply) {
            if (failure.empty())
                zo::log::warn(log_target, "gnome: Mutter's DisplayConfig did not answer, so the display list stays as it was: {}",
                    reply.error().message);
            failure = reply.error().message;
            return;
        }
        if (!failure.empty())
            zo::log::info(log_target, "gnome: Mutter's DisplayConfig answers again");
        failure.clear();
        auto fresh = parse_current_state(reply->get());
        fresh.instance = owner.value_or(state.instance);
        state = std::move(fresh);
        if (tell)
            tell();
    }

    void owner_changed(std::optional<std::string> now, SessionBus& bus, std::shared_ptr<Cache> const& self)
    {
        {
            std::lock_guard lock(mutex);
            if (now == owner)
                return;
            owner = now;
            if (!now) {
                zo::log::warn(log_target, "gnome: Mutter left the session bus; the display list is read again when it comes back");
                drop_screen_casts(state);
                if (tell)
                    tell();
                return;
            }
            zo::log::info(log_target, "gnome: Mutter's DisplayConfig is on the session bus again ({})", *now);
        }
        refresh(bus, self);
    }
};

zo::Result<std::shared_ptr<GnomeDisplays>> GnomeDisplays::create(
    zo::runtime::Executor& ui, std::shared_ptr<SessionBus> bus, std::shared_ptr<DesktopNames> names)
{
    if (!bus->has_owner(display_config_name))
        return zo::make_error(fmt::format("gnome: the session bus has no {}, so this is not a GNOME (Mutter) session", display_config_name));
    auto first = ZO_TRY(read_current_state(*bus));
    auto displays = std::shared_ptr<GnomeDisplays>(new GnomeDisplays(std::move(bus), std::move(names)));
    auto& cache = displays->m_cache;
    cache->owner = first.instance;
    cache->state = std::move(first);
    cache->tell = displays->m_watchers->teller(ui);
    // The bus outlives both registrations: it is the facility's first member.
    SessionBus* const line = displays->m_bus.get();
    displays->m_monitors_changed = line->subscribe(display_config_name, display_config_name, "MonitorsChanged", display_config_path,
        [line, cache](GVariant*) { cache->refresh(*line, cache); });
    displays->m_owner_watch
        = line->watch_name(display_config_name, [line, cache](std::optional<std::string> owner) { cache->owner_changed(std::move(owner), *line, cache); });
    return displays;
}

GnomeDisplays::GnomeDisplays(std::shared_ptr<SessionBus> bus, std::shared_ptr<DesktopNames> names)
    : Displays(back_end_name)
    , m_bus(std::move(bus))
    , m_names(names ? std::move(names) : std::make_shared<DesktopNames>())
    , m_watchers(std::make_shared<linux_common::DisplayWatchers>())
    , m_cache(std::make_shared<Cache>())
{
}

GnomeDisplays::~GnomeDisplays()
{
    m_owner_watch.reset();
    m_monitors_changed.reset();
    std::lock_guard lock(m_cache->mutex);
    m_cache->tell = nullptr;
}

zo::Result<std::vector<DisplayFacts>> GnomeDisplays::active_displays()
{
    std::vector<DisplayFacts> listed;
    {
        std::lock_guard lock(m_cache->mutex);
        listed = facts_of(m_cache->state);
    }
    for (auto& facts : listed) {
        if (auto name = m_names->find(facts.id); name && facts.screen)
            facts.screen->localized_name = std::move(*name);
    }
    return listed;
}

zo::Result<Registration> GnomeDisplays::watch_changes(std::function<void()> on_change) { return m_watchers->add(std::move(on_change)); }

}
