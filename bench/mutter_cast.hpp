#pragma once

// A ScreenCast of one of Mutter's monitors (RecordMonitor) on the caller's session bus connection:
// the stream's PipeWire node once Mutter announces it, and the session stopped when it goes. For the
// GNOME benchmarks' own programs.

#include <linux_session/session_bus.hpp>

#include <zo/registration.hpp>
#include <zo/result.hpp>

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zo::bench {

class MonitorCast {
public:
    // Mutter's cursor modes: hidden, or sent beside the frames as metadata.
    enum class Cursor : uint32_t { Hidden = 0, Metadata = 2 };

    [[nodiscard]] static zo::Result<std::unique_ptr<MonitorCast>> start(std::shared_ptr<zo::linux_session::SessionBus> bus, std::string const& connector, Cursor cursor)
    {
        std::unique_ptr<MonitorCast> cast(new MonitorCast(std::move(bus)));
        auto& bus_ref = *cast->m_bus;
        auto const session = ZO_TRY(bus_ref.call(service, "/org/gnome/Mutter/ScreenCast", service, "CreateSession", g_variant_new_parsed("(@a{sv} {},)"), "(o)"));
        char const* path = nullptr;
        g_variant_get(session.get(), "(&o)", &path);
        cast->m_session = path;
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&options, "{sv}", "cursor-mode", g_variant_new_uint32(static_cast<uint32_t>(cursor)));
        auto const stream = ZO_TRY(bus_ref.call(service, cast->m_session, "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
            g_variant_new("(sa{sv})", connector.c_str(), &options), "(o)"));
        g_variant_get(stream.get(), "(&o)", &path);
        MonitorCast* raw = cast.get();
        cast->m_added = bus_ref.subscribe(service, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded", path, [raw](GVariant* parameters) {
            uint32_t node = 0;
            g_variant_get(parameters, "(u)", &node);
            std::lock_guard lock(raw->m_mutex);
            raw->m_node = node;
            raw->m_announced.notify_all();
        });
        if (auto started = bus_ref.call(service, cast->m_session, "org.gnome.Mutter.ScreenCast.Session", "Start", nullptr, nullptr); !started)
            return started.error();
        std::unique_lock lock(cast->m_mutex);
        if (!cast->m_announced.wait_for(lock, std::chrono::seconds(5), [&] { return cast->m_node.has_value(); }))
            return zo::make_error(fmt::format("mutter: no PipeWire stream of {} within 5 s", connector));
        return cast;
    }

    ~MonitorCast()
    {
        m_added = {};
        if (!m_session.empty())
            (void)m_bus->call(service, m_session, "org.gnome.Mutter.ScreenCast.Session", "Stop", nullptr, nullptr);
    }

    MonitorCast(MonitorCast const&) = delete;
    MonitorCast& operator=(MonitorCast const&) = delete;

    uint32_t node() const
    {
        std::lock_guard lock(m_mutex);
        return m_node.value_or(0);
    }

private:
    static constexpr char const* service = "org.gnome.Mutter.ScreenCast";

    explicit MonitorCast(std::shared_ptr<zo::linux_session::SessionBus> bus)
        : m_bus(std::move(bus))
    {
    }

    std::shared_ptr<zo::linux_session::SessionBus> m_bus;
    std::string m_session;
    Registration m_added;
    mutable std::mutex m_mutex;
    std::condition_variable m_announced;
    std::optional<uint32_t> m_node;
};

}
