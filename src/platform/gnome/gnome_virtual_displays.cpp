#include <platform/gnome/gnome_displays.hpp>
#include <platform/gnome/gnome_virtual_displays.hpp>
#include <platform/gnome/mutter_state.hpp>
#include <platform/linux/pipewire_consumer.hpp>

#include <zo/log.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace zelo_orbyx::platform::gnome {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::platform::gnome::virtual_displays";
constexpr char const* session_interface = "org.gnome.Mutter.ScreenCast.Session";
constexpr char const* stream_interface = "org.gnome.Mutter.ScreenCast.Stream";

// Mutter's cursor modes: 1 draws the pointer into the frames, as a monitor shows it.
constexpr uint32_t cursor_embedded = 1;
// ApplyMonitorsConfig's methods: 1 applies until the session ends, without asking the user.
constexpr uint32_t apply_temporarily = 1;

// Something one thread waits for and the bus thread delivers.
template<typename T>
class Awaited {
public:
    void set(T value)
    {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
        m_changed.notify_all();
    }
    std::optional<T> wait_until(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_until(lock, deadline, [&] { return m_value.has_value(); });
        return std::exchange(m_value, std::nullopt);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<T> m_value;
};

struct Failure {
    // The session cannot make virtual displays at all, rather than refusing this one.
    bool unavailable { false };
    std::string message;
};

std::set<std::string> connectors_of(MutterState const& state)
{
    std::set<std::string> connectors;
    for (auto const& monitor : state.monitors)
        connectors.insert(monitor.spec.connector);
    return connectors;
}

GVariant* empty_dictionary() { return g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)); }

// Every logical monitor as it is, the one showing `connector` at `scale`.
GVariant* monitors_config(MutterState const& state, std::string const& connector, double scale)
{
    GVariantBuilder logical;
    g_variant_builder_init(&logical, G_VARIANT_TYPE("a(iiduba(ssa{sv}))"));
    for (auto const& each : state.logical_monitors) {
        GVariantBuilder shown;
        g_variant_builder_init(&shown, G_VARIANT_TYPE("a(ssa{sv})"));
        bool ours = false;
        for (auto const& spec : each.monitors) {
            auto const* monitor = state.monitor(spec.connector);
            auto const* mode = monitor ? monitor->current_mode() : nullptr;
            ours = ours || spec.connector == connector;
            g_variant_builder_add(&shown, "(ss@a{sv})", spec.connector.c_str(), mode ? mode->id.c_str() : "",
                g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
        }
        g_variant_builder_add(&logical, "(iidub@a(ssa{sv}))", each.x, each.y, ours ? scale : each.scale, each.transform, each.primary,
            g_variant_builder_end(&shown));
    }
    return g_variant_new("(uu@a(iiduba(ssa{sv}))@a{sv})", state.serial, apply_temporarily, g_variant_builder_end(&logical),
        g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
}

}

struct GnomeVirtualDisplays::State {
    std::shared_ptr<SessionBus> bus;
    std::chrono::milliseconds wait;
    mutable std::mutex mutex;

    struct Made {
        std::string session;
        std::unique_ptr<linux_common::PipeWireConsumer> consumer;
    };
    std::map<uint32_t, Made> made;

    void stop_session(std::string const& session)
    {
        if (auto stopped = bus->call(screen_cast_name, session, session_interface, "Stop", nullptr, nullptr); !stopped)
            zo::log::warn(log_target, "gnome: Mutter did not stop the ScreenCast session {}: {}", session, stopped.error().message);
    }

    // The monitor a new session brought: a connector that was not there before, once Mutter shows
    // it. Mutter says MonitorsChanged when it comes.
    std::variant<std::pair<std::string, MutterState>, Failure> new_monitor(
        std::set<std::string> const& before, Awaited<bool>& changed, std::chrono::steady_clock::time_point deadline)
    {
        while (true) {
            auto state = read_current_state(*bus);
            if (!state)
                return Failure { false, state.error().message };
            for (auto const& logical : state->logical_monitors) {
                for (auto const& spec : logical.monitors) {
                    if (!before.contains(spec.connector))
                        return std::pair { spec.connector, std::move(*state) };
                }
            }
            if (!changed.wait_until(deadline))
                return Failure { false, "gnome: Mutter showed no new monitor for the ScreenCast session" };
        }
    }

    void ask_for_hi_dpi(std::string const& connector, MutterState& state)
    {
        auto const* monitor = state.monitor(connector);
        auto const* mode = monitor ? monitor->current_mode() : nullptr;
        if (mode && std::find(mode->supported_scales.begin(), mode->supported_scales.end(), 2.0) == mode->supported_scales.end()) {
            zo::log::warn(log_target, "gnome: Mutter offers no scale 2 for the {} x {} mode of {}, so the HiDPI display has scale 1", mode->width,
                mode->height, connector);
            return;
        }
        auto applied = bus->call(display_config_name, display_config_path, display_config_name, "ApplyMonitorsConfig",
            monitors_config(state, connector, 2.0), nullptr);
        if (!applied) {
            zo::log::warn(log_target, "gnome: Mutter refused scale 2 for {}, so the HiDPI display has scale 1: {}", connector, applied.error().message);
            return;
        }
        if (auto now = read_current_state(*bus))
            state = std::move(*now);
    }

    std::variant<uint32_t, Failure> make(virtual_display::VirtualDisplayConfig const& config)
    {
        if (!bus->has_owner(screen_cast_name))
            return Failure { true,
                fmt::format("gnome: the session bus has no {}: Mutter offers screen casts only when PipeWire ran before it started", screen_cast_name) };
        // Mutter offers ScreenCast without PipeWire too, and fails only when a session starts.
        if (auto running = linux_common::PipeWireConsumer::check_daemon(); !running)
            return Failure { true, "gnome: " + running.error().message };
        auto before = read_current_state(*bus);
        if (!before)
            return Failure { true, before.error().message };
        auto created = bus->call(screen_cast_name, screen_cast_path, screen_cast_name, "CreateSession", empty_dictionary(), "(o)");
        if (!created)
            return Failure { true, fmt::format("gnome: Mutter made no ScreenCast session: {}", created.error().message) };
        char const* path = nullptr;
        g_variant_get(created->get(), "(&o)", &path);
        std::string const session = path;
        auto refuse = [&](Failure failure) {
            stop_session(session);
            return failure;
        };

        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "cursor-mode", g_variant_new_uint32(cursor_embedded));
        // A monitor of the desktop, which windows can go to, rather than one only the caster sees.
        g_variant_builder_add(&properties, "{sv}", "is-platform", g_variant_new_boolean(TRUE));
        auto recorded = bus->call(screen_cast_name, session, session_interface, "RecordVirtual", g_variant_new("(a{sv})", &properties), "(o)");
        if (!recorded)
            return refuse({ false, fmt::format("gnome: Mutter refused a virtual monitor: {}", recorded.error().message) });
        g_variant_get(recorded->get(), "(&o)", &path);
        std::string const stream = path;

        auto node = std::make_shared<Awaited<uint32_t>>();
        auto const node_added = bus->subscribe(screen_cast_name, stream_interface, "PipeWireStreamAdded", stream, [node](GVariant* parameters) {
            uint32_t id = 0;
            g_variant_get(parameters, "(u)", &id);
            node->set(id);
        });
        auto changed = std::make_shared<Awaited<bool>>();
        auto const monitors_changed = bus->subscribe(
            display_config_name, display_config_name, "MonitorsChanged", display_config_path, [changed](GVariant*) { changed->set(true); });
        if (auto started = bus->call(screen_cast_name, session, session_interface, "Start", nullptr, nullptr); !started)
            return refuse({ true, fmt::format("gnome: Mutter did not start the ScreenCast session: {}", started.error().message) });
        auto const node_id = node->wait_until(std::chrono::steady_clock::now() + wait);
        if (!node_id)
            return refuse({ false, "gnome: Mutter gave the virtual monitor's stream no PipeWire node" });

        auto consumer = linux_common::PipeWireConsumer::connect(*node_id, { config.width, config.height, config.refresh_rate }, wait);
        if (!consumer)
            return refuse({ false, "gnome: " + consumer.error().message });
        auto shown = new_monitor(connectors_of(*before), *changed, std::chrono::steady_clock::now() + wait);
        if (auto* failure = std::get_if<Failure>(&shown))
            return refuse(std::move(*failure));
        auto& [connector, state] = std::get<0>(shown);
        auto const* mode = state.monitor(connector)->current_mode();
        if (!mode || mode->width != static_cast<int32_t>(config.width) || mode->height != static_cast<int32_t>(config.height))
            return refuse({ false, fmt::format("gnome: Mutter made {} {} x {} instead of {} x {}", connector, mode ? mode->width : 0,
                                       mode ? mode->height : 0, config.width, config.height) });
        if (config.hi_dpi)
            ask_for_hi_dpi(connector, state);

        auto const id = listed_id(state, connector);
        if (!id)
            return refuse({ false, fmt::format("gnome: Mutter shows {} on no logical monitor", connector) });
        zo::log::info(log_target, "Virtual display \"{}\" is {} ({} x {} at up to {} Hz), ScreenCast session {}", config.name, connector,
            config.width, config.height, config.refresh_rate, session);
        made[*id] = Made { session, std::move(*consumer) };
        return *id;
    }
};

GnomeVirtualDisplays::GnomeVirtualDisplays(std::shared_ptr<SessionBus> bus, std::chrono::milliseconds wait)
    : m_state(std::make_unique<State>())
{
    m_state->bus = std::move(bus);
    m_state->wait = wait;
}

GnomeVirtualDisplays::~GnomeVirtualDisplays() { remove_all(); }

std::optional<zo::Error> GnomeVirtualDisplays::unavailable() const { return m_unavailable; }

void GnomeVirtualDisplays::set_unavailable(zo::Error why) { m_unavailable = std::move(why); }

zo::Result<uint32_t> GnomeVirtualDisplays::make(virtual_display::VirtualDisplayConfig const& config)
{
    std::lock_guard lock(m_state->mutex);
    auto made = m_state->make(config);
    if (auto* failure = std::get_if<Failure>(&made))
        return zo::make_error(std::move(failure->message));
    return std::get<uint32_t>(made);
}

zo::Result<std::optional<uint32_t>> GnomeVirtualDisplays::create_display(virtual_display::VirtualDisplayConfig const& config)
{
    std::lock_guard lock(m_state->mutex);
    auto made = m_state->make(config);
    if (auto* failure = std::get_if<Failure>(&made)) {
        if (failure->unavailable)
            return zo::make_error(std::move(failure->message));
        zo::log::error(log_target, "Failed to add virtual display \"{}\": {}", config.name, failure->message);
        return std::optional<uint32_t> {};
    }
    return std::optional<uint32_t>(std::get<uint32_t>(made));
}

void GnomeVirtualDisplays::remove_display(uint32_t id)
{
    std::lock_guard lock(m_state->mutex);
    auto found = m_state->made.find(id);
    if (found == m_state->made.end())
        return;
    m_state->stop_session(found->second.session);
    m_state->made.erase(found);
}

void GnomeVirtualDisplays::remove_all()
{
    std::lock_guard lock(m_state->mutex);
    for (auto const& entry : m_state->made)
        m_state->stop_session(entry.second.session);
    m_state->made.clear();
}

uint64_t GnomeVirtualDisplays::frames(uint32_t id) const
{
    std::lock_guard lock(m_state->mutex);
    auto found = m_state->made.find(id);
    return found == m_state->made.end() ? 0 : found->second.consumer->frames();
}

}
