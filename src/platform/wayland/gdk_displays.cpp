#include <platform/linux/display_watchers.hpp>
#include <linux_displays/edid.hpp>
#include <platform/wayland/gdk_displays.hpp>

#include <gdk/gdk.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace zelo_orbyx::platform::wayland {

namespace {

class GdkDisplays final : public Displays {
public:
    explicit GdkDisplays(GdkDisplay* display)
        : Displays("wayland")
        , m_display(display)
        , m_watchers(std::make_shared<linux_common::DisplayWatchers>())
    {
        g_signal_connect(m_display, "monitor-added", G_CALLBACK(on_monitors_changed), m_watchers.get());
        g_signal_connect(m_display, "monitor-removed", G_CALLBACK(on_monitors_changed), m_watchers.get());
    }
    ~GdkDisplays() override { g_signal_handlers_disconnect_by_data(m_display, m_watchers.get()); }

    zo::Result<std::vector<DisplayFacts>> active_displays() override
    {
        std::vector<DisplayFacts> listed;
        std::set<uint32_t> taken;
        int const count = gdk_display_get_n_monitors(m_display);
        for (int i = 0; i < count; ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(m_display, i);
            if (!monitor)
                continue;
            char const* model = gdk_monitor_get_model(monitor);
            char const* maker = gdk_monitor_get_manufacturer(monitor);
            std::string const connector = fmt::format("{} {}", maker ? maker : "", model ? model : "");
            GdkRectangle geometry {};
            gdk_monitor_get_geometry(monitor, &geometry);
            DisplayFacts facts;
            facts.id = zo::linux_displays::display_id(connector, std::nullopt);
            while (taken.contains(facts.id) || facts.id == 0)
                ++facts.id;
            taken.insert(facts.id);
            facts.origin_x = geometry.x;
            facts.origin_y = geometry.y;
            facts.points_wide = static_cast<uint32_t>(std::max(geometry.width, 0));
            facts.points_high = static_cast<uint32_t>(std::max(geometry.height, 0));
            facts.screen = DisplayFacts::Screen { .scale_factor = static_cast<double>(gdk_monitor_get_scale_factor(monitor)),
                .localized_name = model && *model ? model : fmt::format("Monitor {}", i + 1) };
            facts.uuid = zo::linux_displays::display_uuid(connector, std::nullopt);
            facts.refresh_rate = static_cast<float>(gdk_monitor_get_refresh_rate(monitor)) / 1000.0f;
            facts.is_main = gdk_monitor_is_primary(monitor);
            listed.push_back(std::move(facts));
        }
        if (!listed.empty() && std::none_of(listed.begin(), listed.end(), [](auto const& facts) { return facts.is_main; }))
            listed.front().is_main = true;
        return listed;
    }

    zo::Result<Registration> watch_changes(std::function<void()> on_change) override { return m_watchers->add(std::move(on_change)); }

private:
    // GDK's signals come on the UI thread's main loop already.
    static void on_monitors_changed(GdkDisplay*, GdkMonitor*, gpointer data)
    {
        static_cast<linux_common::DisplayWatchers*>(data)->tell();
    }

    // Belongs to GDK and is not released here.
    GdkDisplay* m_display;
    std::shared_ptr<linux_common::DisplayWatchers> m_watchers;
};

}

zo::Result<std::shared_ptr<Displays>> make_gdk_displays()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return zo::make_error("wayland: GDK has no display open; the Wayland session's monitors are known only in the window");
    return std::shared_ptr<Displays>(std::make_shared<GdkDisplays>(display));
}

}
