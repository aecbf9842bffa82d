#include <platform/kde/kde_displays.hpp>
#include <platform/linux/display_watchers.hpp>
#include <linux_session/session_bus.hpp>

#include <fmt/format.h>

#include <cstring>

namespace zelo_orbyx::platform::kde {

namespace {

constexpr char const* kwin_bus_name = "org.kde.KWin";

}

zo::Result<std::shared_ptr<KdeDisplays>> KdeDisplays::create(
    zo::runtime::Executor& ui, std::shared_ptr<KwinConnection> connection, std::shared_ptr<zo::linux_session::SessionBus> bus)
{
    if (!connection->offers_output_devices())
        return zo::make_error("kde: the compositor offers no kde_output_device_v2, so this is not a KDE Plasma (KWin) session");
    auto displays = std::shared_ptr<KdeDisplays>(new KdeDisplays(std::move(connection)));
    // KWin describes each output of a change on its own.
    displays->m_changes = displays->m_connection->watch(displays->m_watchers->teller(ui));
    // KWin takes its name on the bus once it serves its clients.
    if (bus) {
        displays->m_kwin_returns = bus->subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
            [weak = std::weak_ptr(displays->m_connection)](GVariant* parameters) {
                char const* name = nullptr;
                char const* owner = nullptr;
                g_variant_get(parameters, "(&s&s&s)", &name, nullptr, &owner);
                if (std::strcmp(name, kwin_bus_name) == 0 && *owner) {
                    if (auto connection = weak.lock())
                        connection->reconnect_soon();
                }
            });
    }
    return displays;
}

KdeDisplays::KdeDisplays(std::shared_ptr<KwinConnection> connection)
    : Displays(back_end_name)
    , m_connection(std::move(connection))
    , m_watchers(std::make_shared<linux_common::DisplayWatchers>())
{
}

KdeDisplays::~KdeDisplays() = default;

zo::Result<std::vector<DisplayFacts>> KdeDisplays::active_displays()
{
    // A listing asked for while KWin is away (the user's Refresh) tries it at once; the connection
    // has logged why it went.
    if (m_connection->lost())
        m_connection->reconnect_soon();
    return display_facts(m_connection->outputs());
}

zo::Result<Registration> KdeDisplays::watch_changes(std::function<void()> on_change) { return m_watchers->add(std::move(on_change)); }

}
