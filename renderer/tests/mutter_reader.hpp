#pragma once

// A monitor of Mutter's as the renderer's GNOME and portal tests read it back, through a ScreenCast
// session of the test's own on the session bus, and the sessions Mutter runs.

#include "renderer_run.hpp"

#include <platform/gnome/tests/mutter_session.hpp>

#include <linux_media/pipewire_capture.hpp>
#include <linux_session/session_bus.hpp>

#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zo::renderer::testing {

using zelo_orbyx::platform::gnome::testing::MutterSession;
using zo::linux_session::SessionBus;

// A monitor of Mutter's, read by the test through its own ScreenCast session: the newest frame and
// where the cursor is on it.
class MonitorReader {
public:
    enum class Cursor : uint32_t { Hidden = 0, Metadata = 2 };

    MonitorReader(std::string const& connector, Cursor cursor)
    {
        auto bus = SessionBus::create();
        if (!bus)
            return;
        m_bus = *bus;
        auto session = m_bus->call("org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast", "CreateSession",
            g_variant_new_parsed("(@a{sv} {},)"), "(o)");
        if (!session)
            return;
        char const* path = nullptr;
        g_variant_get(session->get(), "(&o)", &path);
        m_session = path;
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&options, "{sv}", "cursor-mode", g_variant_new_uint32(static_cast<uint32_t>(cursor)));
        auto stream = m_bus->call("org.gnome.Mutter.ScreenCast", m_session, "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
            g_variant_new("(sa{sv})", connector.c_str(), &options), "(o)");
        if (!stream)
            return;
        g_variant_get(stream->get(), "(&o)", &path);
        m_added = m_bus->subscribe("org.gnome.Mutter.ScreenCast", "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded", path, [this](GVariant* parameters) {
            uint32_t node = 0;
            g_variant_get(parameters, "(u)", &node);
            std::lock_guard lock(m_mutex);
            m_node = node;
        });
        if (!m_bus->call("org.gnome.Mutter.ScreenCast", m_session, "org.gnome.Mutter.ScreenCast.Session", "Start", nullptr, nullptr))
            return;
        if (!MutterSession::wait_for([&] {
                std::lock_guard lock(m_mutex);
                return m_node.has_value();
            }))
            return;
        zo::linux_media::CaptureHandlers handlers;
        handlers.frame = [this](zo::linux_media::CapturedFrame const& frame) {
            std::lock_guard lock(m_mutex);
            m_width = frame.width;
            m_height = frame.height;
            zo::linux_media::copy_as_bgrx(frame, m_pixels);
        };
        handlers.cursor = [this](zo::linux_media::CapturedCursor const& seen) {
            std::lock_guard lock(m_mutex);
            if (seen.position)
                m_cursor = seen.position;
        };
        auto capture = zo::linux_media::PipeWireCapture::connect(*m_node, { 30, -1, {} }, std::move(handlers));
        if (capture)
            m_capture = std::move(*capture);
    }

    ~MonitorReader()
    {
        m_capture.reset();
        if (m_bus && !m_session.empty())
            (void)m_bus->call("org.gnome.Mutter.ScreenCast", m_session, "org.gnome.Mutter.ScreenCast.Session", "Stop", nullptr, nullptr);
    }

    bool reading() const { return m_capture != nullptr; }

    // At a fraction of the monitor's width and height.
    Colour pixel(double x, double y)
    {
        std::lock_guard lock(m_mutex);
        if (m_pixels.empty())
            return { -1, -1, -1 };
        auto const px = static_cast<uint32_t>(x * m_width);
        auto const py = static_cast<uint32_t>(y * m_height);
        uint8_t const* at = m_pixels.data() + (std::size_t { py } * m_width + px) * 4;
        return { at[2], at[1], at[0] };
    }

    struct Snapshot {
        uint32_t width;
        uint32_t height;
        std::vector<uint8_t> bgrx;
    };
    Snapshot snapshot()
    {
        std::lock_guard lock(m_mutex);
        return { m_width, m_height, m_pixels };
    }

    // The newest frame as a binary PPM picture at `file`, for a failure's message.
    bool save(std::string const& file)
    {
        std::lock_guard lock(m_mutex);
        if (m_pixels.empty())
            return false;
        std::ofstream out(file, std::ios::binary);
        out << "P6\n" << m_width << " " << m_height << "\n255\n";
        for (std::size_t at = 0; at + 3 < m_pixels.size(); at += 4)
            out << m_pixels[at + 2] << m_pixels[at + 1] << m_pixels[at];
        return static_cast<bool>(out);
    }

    std::optional<std::pair<int32_t, int32_t>> cursor()
    {
        std::lock_guard lock(m_mutex);
        return m_cursor;
    }

private:
    std::shared_ptr<SessionBus> m_bus;
    std::string m_session;
    Registration m_added;
    std::unique_ptr<zo::linux_media::PipeWireCapture> m_capture;
    std::mutex m_mutex;
    std::optional<uint32_t> m_node;
    uint32_t m_width { 0 };
    uint32_t m_height { 0 };
    std::vector<uint8_t> m_pixels;
    std::optional<std::pair<int32_t, int32_t>> m_cursor;
};

// The sessions Mutter runs, as its objects on the bus show them.
inline int sessions_of(char const* service, char const* folder)
{
    auto bus = SessionBus::create();
    if (!bus)
        return -1;
    auto reply = (*bus)->call(service, folder, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr, "(s)");
    if (!reply)
        return 0;
    char const* xml = nullptr;
    g_variant_get(reply->get(), "(&s)", &xml);
    std::string const text = xml;
    int count = 0;
    for (auto at = text.find("<node name="); at != std::string::npos; at = text.find("<node name=", at + 1))
        ++count;
    return count;
}

}
