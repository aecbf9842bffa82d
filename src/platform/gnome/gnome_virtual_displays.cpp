#include <platform/gnome/gnome_displays.hpp>
#include <platform/gnome/gnome_virtual_displays.hpp>
#include <platform/gnome/mutter_state.hpp>
#include <linux_media/pipewire_consumer.hpp>

#include <zo/log.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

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

std::set<std::string> connectors_of(MutterState const& state)
{
    std::set<std::string> connectors;
    for (auto const& monitor : state.monitors)
        connectors.insert(monitor.identity.connector);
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
        for (auto const& identity : each.monitors) {
            auto const* monitor = state.monitor(identity.connector);
            auto const* mode = monitor ? monitor->current_mode() : nullptr;
            ours = ours || identity.connector == connector;
            g_variant_builder_add(&shown, "(ss@a{sv})", identity.connector.c_str(), mode ? mode->id.c_str() : "",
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
    std::shared_ptr<DesktopNames> names;
    // One display is made at a time; the bus waits happen without `mutex`, so removing all of them
    // never waits for a Mutter that does not answer.
    std::mutex making;
    mutable std::mutex mutex;

    struct Made {
        std::string session;
        std::unique_ptr<zo::linux_media::PipeWireConsumer> consumer;
    };
    // Guarded by `mutex`, as the rest below.
    std::map<uint32_t, Made> made;
    // Counts remove_all and the ends of Mutter's ScreenCast: a display that was on its way across
    // one is not kept.
    uint64_t generation { 0 };
    // ScreenCast's owner as the name watch last told; nothing while it has none.
    std::optional<std::string> screen_cast_owner;
    // Why unavailable() last said no, once logged.
    mutable std::string unavailable_logged;
    Registration owner_watch;

    void stop_session(std::string const& session)
    {
        if (auto stopped = bus->call(screen_cast_name, session, session_interface, "Stop", nullptr, nullptr, wait); !stopped)
            zo::log::warn(log_target, "gnome: Mutter did not stop the ScreenCast session {}: {}", session, stopped.error().message);
    }

    // On the bus thread. A ScreenCast that goes, or comes from another Mutter, took the sessions of
    // the one before with it.
    void screen_cast_changed(std::optional<std::string> owner)
    {
        std::map<uint32_t, Made> gone;
        {
            std::lock_guard lock(mutex);
            if (owner == screen_cast_owner)
                return;
            screen_cast_owner = std::move(owner);
            ++generation;
            gone.swap(made);
        }
        for (auto const& entry : gone)
            names->forget(entry.first);
        if (!gone.empty())
            zo::log::warn(log_target, "gnome: Mutter's ScreenCast went away, and the {} virtual desktops of its sessions with it", gone.size());
    }

    // The monitor of this session's stream. Mutter names no monitor for a virtual stream, so it is
    // the one monitor that is new since the request (the hub makes one at a time) and of the size the
    // consumer agreed to, looked for once the consumer has had a frame (so the stream's monitor
    // exists). Another program's monitor of the same size made at the same moment leaves two, and
    // the hub takes neither.
    zo::Result<std::pair<std::string, MutterState>> new_monitor(std::set<std::string> const& before, virtual_display::VirtualDisplayConfig const& config,
        zo::linux_media::PipeWireConsumer const& consumer, Awaited<bool>& changed, std::chrono::steady_clock::time_point deadline)
    {
        while (true) {
            if (consumer.frames() > 0) {
                auto state = ZO_TRY(read_current_state(*bus, wait));
                std::vector<std::string> candidates;
                for (auto const& logical : state.logical_monitors) {
                    for (auto const& identity : logical.monitors) {
                        auto const* mode = state.monitor(identity.connector) ? state.monitor(identity.connector)->current_mode() : nullptr;
                        if (!before.contains(identity.connector) && mode
                            && mode->width == static_cast<int32_t>(config.width) && mode->height == static_cast<int32_t>(config.height))
                            candidates.push_back(identity.connector);
                    }
                }
                if (candidates.size() == 1)
                    return std::pair { candidates.front(), std::move(state) };
                if (candidates.size() > 1)
                    return zo::make_error(fmt::format("gnome: another program made a virtual monitor of {} x {} at the same moment ({}), and "
                                                      "Mutter does not say which one is the hub's",
                        config.width, config.height, fmt::join(candidates, ", ")));
            }
            if (std::chrono::steady_clock::now() >= deadline && consumer.frames() == 0)
                return zo::make_error(fmt::format("gnome: the virtual monitor's stream gave no picture within {} ms", wait.count()));
            if (std::chrono::steady_clock::now() >= deadline)
                return zo::make_error(fmt::format("gnome: Mutter showed no new monitor of {} x {} for the ScreenCast session", config.width, config.height));
            // The first frame comes without a signal: look again soon.
            (void)changed.wait_until(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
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
            monitors_config(state, connector, 2.0), nullptr, wait);
        if (!applied) {
            zo::log::warn(log_target, "gnome: Mutter refused scale 2 for {}, so the HiDPI display has scale 1: {}", connector, applied.error().message);
            return;
        }
        if (auto now = read_current_state(*bus, wait))
            state = std::move(*now);
    }

    zo::Result<uint32_t> make(virtual_display::VirtualDisplayConfig const& config)
    {
        std::lock_guard making_one(making);
        uint64_t const started_in = [&] {
            std::lock_guard lock(mutex);
            return generation;
        }();
        if (!bus->has_owner(screen_cast_name))
            return zo::make_error(
                fmt::format("gnome: the session bus has no {}: Mutter offers screen casts only when PipeWire ran before it started", screen_cast_name));
        // Mutter offers ScreenCast without PipeWire too, and fails only when a session starts.
        if (auto running = zo::linux_media::PipeWireConsumer::check_daemon(); !running)
            return zo::make_error("gnome: " + running.error().message);
        auto const before = ZO_TRY(read_current_state(*bus, wait));
        auto created = bus->call(screen_cast_name, screen_cast_path, screen_cast_name, "CreateSession", empty_dictionary(), "(o)", wait);
        if (!created)
            return zo::make_error(fmt::format("gnome: Mutter made no ScreenCast session: {}", created.error().message));
        char const* path = nullptr;
        g_variant_get(created->get(), "(&o)", &path);
        std::string const session = path;
        auto refuse = [&](std::string why) -> zo::Result<uint32_t> {
            stop_session(session);
            return zo::make_error(std::move(why));
        };

        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "cursor-mode", g_variant_new_uint32(cursor_embedded));
        // A monitor of the desktop, which windows can go to, rather than one only the caster sees.
        g_variant_builder_add(&properties, "{sv}", "is-platform", g_variant_new_boolean(TRUE));
        auto recorded
            = bus->call(screen_cast_name, session, session_interface, "RecordVirtual", g_variant_new("(a{sv})", &properties), "(o)", wait);
        if (!recorded)
            return refuse(fmt::format("gnome: Mutter refused a virtual monitor: {}", recorded.error().message));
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
        if (auto started = bus->call(screen_cast_name, session, session_interface, "Start", nullptr, nullptr, wait); !started)
            return refuse(fmt::format("gnome: Mutter did not start the ScreenCast session: {}", started.error().message));
        auto const node_id = node->wait_until(std::chrono::steady_clock::now() + wait);
        if (!node_id)
            return refuse("gnome: Mutter gave the virtual monitor's stream no PipeWire node");

        auto consumer = zo::linux_media::PipeWireConsumer::connect(*node_id, { config.width, config.height, config.refresh_rate }, wait);
        if (!consumer)
            return refuse("gnome: " + consumer.error().message);
        auto shown = new_monitor(connectors_of(before), config, **consumer, *changed, std::chrono::steady_clock::now() + wait);
        if (!shown)
            return refuse(shown.error().message);
        auto& [connector, state] = *shown;
        if (config.hi_dpi)
            ask_for_hi_dpi(connector, state);

        auto const id = listed_id(state, connector);
        if (!id)
            return refuse(fmt::format("gnome: Mutter shows {} on no logical monitor", connector));
        bool kept = false;
        {
            std::lock_guard lock(mutex);
            kept = generation == started_in;
            if (kept) {
                made[*id] = Made { session, std::move(*consumer) };
                if (!config.name.empty())
                    names->set(*id, config.name);
            }
        }
        if (!kept)
            return refuse("gnome: the virtual desktops were removed, or Mutter's ScreenCast went, while this one was being made");
        zo::log::info(log_target, "Virtual display \"{}\" is {} ({} x {} at up to {} Hz), ScreenCast session {}", config.name, connector,
            config.width, config.height, config.refresh_rate, session);
        return *id;
    }
};

GnomeVirtualDisplays::GnomeVirtualDisplays(std::shared_ptr<SessionBus> bus, std::chrono::milliseconds wait, std::shared_ptr<DesktopNames> names)
    : m_state(std::make_unique<State>())
{
    m_state->bus = std::move(bus);
    m_state->wait = wait;
    m_state->names = names ? std::move(names) : std::make_shared<DesktopNames>();
    // The watch tells the owner soon too, but unavailable() is to be right from the start.
    if (auto owner = m_state->bus->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
            g_variant_new("(s)", screen_cast_name), "(s)")) {
        char const* name = nullptr;
        g_variant_get(owner->get(), "(&s)", &name);
        m_state->screen_cast_owner = name;
    }
    m_state->owner_watch = m_state->bus->watch_name(
        screen_cast_name, [state = m_state.get()](std::optional<std::string> owner) { state->screen_cast_changed(std::move(owner)); });
}

GnomeVirtualDisplays::~GnomeVirtualDisplays()
{
    m_state->owner_watch.reset();
    remove_all();
}

std::optional<zo::Error> GnomeVirtualDisplays::unavailable() const
{
    std::optional<zo::Error> why;
    bool screen_cast = false;
    {
        std::lock_guard lock(m_state->mutex);
        screen_cast = m_state->screen_cast_owner.has_value();
    }
    // Both are asked again each time: Mutter started again with PipeWire brings ScreenCast back, and
    // a PipeWire started again is found by its socket, which costs no round trip.
    std::string detail;
    if (!screen_cast) {
        why = zo::make_unavailable("GNOME offers no screen casts in this session, so virtual desktops are not available");
        detail = fmt::format("the session bus has no {}", screen_cast_name);
    } else if (auto running = zo::linux_media::PipeWireConsumer::check_daemon(); !running) {
        why = zo::make_unavailable("PipeWire is not running in this session, so GNOME cannot make virtual desktops");
        detail = running.error().message;
    }
    std::lock_guard lock(m_state->mutex);
    if (why && m_state->unavailable_logged != detail)
        zo::log::warn(log_target, "gnome: {}; virtual desktops are not available", detail);
    else if (!why && !m_state->unavailable_logged.empty())
        zo::log::info(log_target, "gnome: virtual desktops are available again");
    m_state->unavailable_logged = why ? detail : std::string();
    return why;
}

zo::Result<uint32_t> GnomeVirtualDisplays::make(virtual_display::VirtualDisplayConfig const& config) { return m_state->make(config); }

zo::Result<std::optional<uint32_t>> GnomeVirtualDisplays::create_display(virtual_display::VirtualDisplayConfig const& config)
{
    // Never an error: that would end the worker, and with it every desktop, for a reason that may
    // pass (a stalled Mutter, a PipeWire started again). A refusal is this one desktop's alone.
    if (auto const why = unavailable()) {
        zo::log::error(log_target, "Failed to add virtual display \"{}\": {}", config.name, why->message);
        return std::optional<uint32_t> {};
    }
    auto made = m_state->make(config);
    if (!made) {
        zo::log::error(log_target, "Failed to add virtual display \"{}\": {}", config.name, made.error().message);
        return std::optional<uint32_t> {};
    }
    return std::optional<uint32_t>(*made);
}

void GnomeVirtualDisplays::remove_display(uint32_t id)
{
    std::optional<State::Made> gone;
    {
        std::lock_guard lock(m_state->mutex);
        auto found = m_state->made.find(id);
        if (found == m_state->made.end())
            return;
        gone = std::move(found->second);
        m_state->made.erase(found);
    }
    m_state->names->forget(id);
    m_state->stop_session(gone->session);
}

void GnomeVirtualDisplays::remove_all()
{
    std::map<uint32_t, State::Made> gone;
    {
        std::lock_guard lock(m_state->mutex);
        ++m_state->generation;
        gone.swap(m_state->made);
    }
    // No reply is awaited: at the end of the hub a Mutter that does not answer would hold it for
    // the call's time limit once per desktop. Should these not reach Mutter, the sessions end with
    // the connection.
    for (auto const& entry : gone) {
        m_state->names->forget(entry.first);
        m_state->bus->send(screen_cast_name, entry.second.session, session_interface, "Stop", nullptr);
    }
}

uint64_t GnomeVirtualDisplays::frames(uint32_t id) const
{
    std::lock_guard lock(m_state->mutex);
    auto found = m_state->made.find(id);
    return found == m_state->made.end() ? 0 : found->second.consumer->frames();
}

}
