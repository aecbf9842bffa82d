#include <platform/kde/kde_virtual_displays.hpp>
#include <linux_media/pipewire_consumer.hpp>

#include <zo/log.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace zelo_orbyx::platform::kde {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::platform::kde::virtual_displays";

// Includes disabled outputs. The set serves twice: to pick a free name, and later to tell the new
// output from those already there.
std::set<std::string> names_of(KwinOutputs const& state)
{
    std::set<std::string> names;
    for (auto const& output : state.outputs)
        names.insert(output.name);
    return names;
}

// KWin names a virtual output "Virtual-" and the name it was given, and makes a second one of a name
// it already shows: the hub knows an output by its name (its id is made from it), so a name taken
// gets a number.
std::string free_name(std::string const& wanted, std::set<std::string> const& taken)
{
    // Both forms are looked up because the set holds KWin's full names: with "Virtual-Desk" shown,
    // "Desk" is taken and becomes "Desk 2".
    auto const free = [&](std::string const& name) { return !taken.contains(name) && !taken.contains("Virtual-" + name); };
    if (free(wanted))
        return wanted;
    // Ends because the set is finite: with "Virtual-Desk" and "Virtual-Desk 2" shown, the answer
    // is "Desk 3".
    for (int number = 2;; ++number) {
        auto candidate = fmt::format("{} {}", wanted, number);
        if (free(candidate))
            return candidate;
    }
}

}

struct KdeVirtualDisplays::State {
    std::shared_ptr<KwinConnection> connection;
    std::chrono::milliseconds wait;
    std::mutex mutex;

    struct Made {
        uint64_t stream { 0 };
        std::unique_ptr<zo::linux_media::PipeWireConsumer> consumer;
    };
    // Keyed by the id that display_facts() derives, the same one KdeDisplays lists, and guarded by
    // `mutex`.
    std::map<uint32_t, Made> made;

    // The output a new stream brought: a name that was not there before, once KWin has described it.
    zo::Result<KwinOutput> new_output(std::set<std::string> const& before, std::chrono::steady_clock::time_point deadline)
    {
        std::mutex changed_mutex;
        std::condition_variable changed;
        uint64_t changes = 0;
        // Runs on the connection's thread. Declared after the mutex, the condition and the counter
        // it uses, so that it ends before they do.
        auto const watch = connection->watch([&] {
            std::lock_guard lock(changed_mutex);
            ++changes;
            changed.notify_all();
        });
        uint64_t seen = 0;
        while (true) {
            for (auto const& output : connection->outputs().outputs) {
                // A width of 0 means that no current mode was known at the output's last `done`,
                // so its description is not usable yet.
                if (!before.contains(output.name) && output.mode_width > 0)
                    return output;
            }
            if (auto lost = connection->lost())
                return zo::make_error(*lost);
            std::unique_lock lock(changed_mutex);
            // The counter closes the gap between reading the outputs and waiting: a change that
            // lands in between leaves `changes` ahead of `seen`, and the wait returns at once.
            if (!changed.wait_until(lock, deadline, [&] { return changes != seen; }))
                return zo::make_error("kde: KWin showed no new output for the virtual output's stream");
            seen = changes;
        }
    }

    zo::Result<uint32_t> make(virtual_display::VirtualDisplayConfig const& config)
    {
        // A HiDPI display is half the size asked for at scale 2, rounded down as on the other systems.
        // KWin's stream carries the logical size times the scale: a pixel less than asked for, for an
        // odd size, and the consumer must ask for that or it agrees to nothing.
        uint32_t const scale = config.hi_dpi ? 2 : 1;
        auto const logical_width = config.width / scale;
        auto const logical_height = config.height / scale;
        if (logical_width == 0 || logical_height == 0)
            return zo::make_error("kde: a virtual output needs a size");
        if (auto running = zo::linux_media::PipeWireConsumer::check_daemon(); !running)
            return zo::make_error("kde: " + running.error().message);
        auto const before = names_of(connection->outputs());
        auto const stream = ZO_TRY(connection->stream_virtual_output(free_name(config.name, before), static_cast<int32_t>(logical_width),
            static_cast<int32_t>(logical_height), scale, wait));
        auto refuse = [&](zo::Error error) {
            connection->close_stream(stream.handle);
            return error;
        };
        zo::linux_media::VideoFormat const pixels { logical_width * scale, logical_height * scale, config.refresh_rate };
        auto consumer = zo::linux_media::PipeWireConsumer::connect(stream.pipewire_node, pixels, wait);
        if (!consumer)
            return refuse(zo::make_error("kde: " + consumer.error().message));
        auto output = new_output(before, std::chrono::steady_clock::now() + wait);
        if (!output)
            return refuse(output.error());
        auto const listed = display_facts(KwinOutputs { .outputs = { *output }, .order = {} });
        if (listed.empty())
            return refuse(zo::make_error(fmt::format("kde: KWin made {} but does not show it", output->name)));
        auto const id = listed.front().id;
        zo::log::info(log_target, "Virtual display \"{}\" is {} ({} x {} pixels at scale {}, {} Hz), PipeWire node {}", config.name, output->name,
            output->mode_width, output->mode_height, output->scale, output->refresh_mhz / 1000.0, stream.pipewire_node);
        made[id] = Made { stream.handle, std::move(*consumer) };
        return id;
    }
};

KdeVirtualDisplays::KdeVirtualDisplays(std::shared_ptr<KwinConnection> connection, std::chrono::milliseconds wait)
    : m_state(std::make_unique<State>())
{
    m_state->connection = std::move(connection);
    m_state->wait = wait;
}

KdeVirtualDisplays::~KdeVirtualDisplays() { remove_all(); }

std::optional<zo::Error> KdeVirtualDisplays::unavailable() const { return m_unavailable; }

void KdeVirtualDisplays::set_unavailable(zo::Error why) { m_unavailable = std::move(why); }

zo::Result<uint32_t> KdeVirtualDisplays::make(virtual_display::VirtualDisplayConfig const& config)
{
    std::lock_guard lock(m_state->mutex);
    return m_state->make(config);
}

zo::Result<std::optional<uint32_t>> KdeVirtualDisplays::create_display(virtual_display::VirtualDisplayConfig const& config)
{
    if (m_unavailable)
        return *m_unavailable;
    std::lock_guard lock(m_state->mutex);
    auto made = m_state->make(config);
    if (!made) {
        zo::log::error(log_target, "Failed to add virtual display \"{}\": {}", config.name, made.error().message);
        return std::optional<uint32_t> {};
    }
    return std::optional<uint32_t>(*made);
}

void KdeVirtualDisplays::remove_display(uint32_t id)
{
    std::lock_guard lock(m_state->mutex);
    auto found = m_state->made.find(id);
    if (found == m_state->made.end())
        return;
    // This only queues the close on the connection's thread, so KWin may still show the output
    // when the call returns.
    m_state->connection->close_stream(found->second.stream);
    m_state->made.erase(found);
}

// Reached both from the destructor and from the platform's end; whichever comes second finds an
// empty map and does nothing.
void KdeVirtualDisplays::remove_all()
{
    std::lock_guard lock(m_state->mutex);
    for (auto const& entry : m_state->made)
        m_state->connection->close_stream(entry.second.stream);
    m_state->made.clear();
}

}
