/*
 * Answers display queries from the latest snapshot the KWin connection has published, turned into
 * facts by display_facts(), so a query never waits for KWin. The lookups by id and by point both
 * start from active_displays(), whose test for a lost connection therefore covers them too.
 * Changes take the other way: the connection calls a teller bound to the UI executor, which leads
 * to the callbacks added through watch_changes().
 */
#include <platform/kde/kde_displays.hpp>
#include <platform/linux/display_watchers.hpp>

#include <fmt/format.h>

namespace zelo_orbyx::platform::kde {

zo::Result<std::shared_ptr<KdeDisplays>> KdeDisplays::create(zo::runtime::Executor& ui, std::shared_ptr<KwinConnection> connection)
{
    if (!connection->offers_output_devices())
        return zo::make_error("kde: the compositor offers no kde_output_device_v2, so this is not a KDE Plasma (KWin) session");
    // The constructor is private, so std::make_shared could not call it.
    auto displays = std::shared_ptr<KdeDisplays>(new KdeDisplays(std::move(connection)));
    // KWin describes each output of a change on its own.
    displays->m_changes = displays->m_connection->watch(displays->m_watchers->teller(ui));
    return displays;
}

KdeDisplays::KdeDisplays(std::shared_ptr<KwinConnection> connection)
    : m_connection(std::move(connection))
    , m_watchers(std::make_shared<linux_common::DisplayWatchers>())
{
}

KdeDisplays::~KdeDisplays() = default;

zo::Result<std::vector<DisplayFacts>> KdeDisplays::active_displays()
{
    // Tested first, since the last snapshot stays in place after a failure and would otherwise
    // pass for the present displays.
    if (auto lost = m_connection->lost())
        return zo::make_error(*lost);
    return display_facts(m_connection->outputs());
}

zo::Result<DisplayFacts> KdeDisplays::display(uint32_t id)
{
    auto listed = active_displays();
    if (!listed)
        return listed.error();
    return display_with_id(std::move(*listed), id, back_end_name);
}

zo::Result<std::vector<uint32_t>> KdeDisplays::displays_with_point(double x, double y)
{
    auto listed = active_displays();
    if (!listed)
        return listed.error();
    return displays_holding(*listed, x, y);
}

zo::Result<Registration> KdeDisplays::watch_changes(std::function<void()> on_change) { return m_watchers->add(std::move(on_change)); }

}
