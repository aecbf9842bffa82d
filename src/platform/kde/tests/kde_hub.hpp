#pragma once

// The hub's side of the KDE back end's tests against a compositor (KWin, or the stand-in for what
// it cannot do here): a connection of its own with the display facility on it.

#include <platform/kde/kde_displays.hpp>
#include <platform/kde/kwin_connection.hpp>

#include <runtime/manual_executor.hpp>
#include <virtual_display/virtual_display_config.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace zelo_orbyx::platform::kde::testing {

using Listing = std::vector<DisplayFacts>;

inline virtual_display::VirtualDisplayConfig desktop(uint32_t width, uint32_t height, bool hi_dpi = false)
{
    return { .width = width, .height = height, .ppi = 110, .hi_dpi = hi_dpi, .refresh_rate = 60, .name = "ZeloDesktop" };
}

inline std::optional<DisplayFacts> find(Listing const& listed, uint32_t id)
{
    auto found = std::find_if(listed.begin(), listed.end(), [&](auto const& facts) { return facts.id == id; });
    return found == listed.end() ? std::nullopt : std::optional(*found);
}

// The display facility on a connection of its own, and the UI executor its watchers run on,
// counting their calls.
class Hub {
public:
    Hub()
    {
        auto connection = KwinConnection::connect();
        EXPECT_TRUE(connection) << connection.error().message;
        if (!connection)
            return;
        m_connection = *connection;
        auto displays = KdeDisplays::create(m_ui, m_connection);
        EXPECT_TRUE(displays) << displays.error().message;
        if (!displays)
            return;
        m_displays = *displays;
        auto watch = m_displays->watch_changes([this] { ++changes; });
        m_watch = std::move(*watch);
    }

    Listing listed()
    {
        if (!m_displays)
            return {};
        auto listed = m_displays->active_displays();
        EXPECT_TRUE(listed) << listed.error().message;
        return listed ? *listed : Listing {};
    }

    // Until the listing satisfies `done`, with what the back end posted run on the UI executor.
    bool settles(std::function<bool(Listing const&)> done)
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            m_ui.run_until_idle();
            if (done(listed()))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::shared_ptr<KwinConnection> const& connection() const { return m_connection; }
    size_t changes { 0 };

private:
    zo::runtime::ManualExecutor m_ui;
    std::shared_ptr<KwinConnection> m_connection;
    std::shared_ptr<KdeDisplays> m_displays;
    Registration m_watch;
};

}
