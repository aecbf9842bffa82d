#pragma once

// The display-change watchers of a Linux display facility. UI thread only: the facilities call
// tell() from the UI thread (from GDK's signals), or hand the notice of teller() to the thread that
// hears the changes. Held by a shared pointer, so a change posted just before the facility goes
// finds nobody instead of a freed object.

#include <platform/platform.hpp>
#include <runtime/executor.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace zelo_orbyx::platform::linux_common {

class DisplayWatchers : public std::enable_shared_from_this<DisplayWatchers> {
public:
    Registration add(std::function<void()> on_change)
    {
        auto const key = m_next++;
        m_handlers[key] = std::move(on_change);
        return Registration([watchers = weak_from_this(), key] {
            if (auto alive = watchers.lock())
                alive->m_handlers.erase(key);
        });
    }

    void tell()
    {
        // A handler may drop its own registration or another's: each is looked up again.
        std::vector<uint64_t> keys;
        for (auto const& entry : m_handlers)
            keys.push_back(entry.first);
        for (auto key : keys) {
            if (auto found = m_handlers.find(key); found != m_handlers.end()) {
                auto handler = found->second;
                handler();
            }
        }
    }

    // A notice for any thread that tells the watchers on the UI thread. A change comes as a burst of
    // events (the screen, then each output and CRTC): those that come before the UI thread has told
    // the watchers are told once, so a burst costs one listing of the monitors instead of one each.
    std::function<void()> teller(zo::runtime::Executor& ui)
    {
        return [&ui, posted = m_posted, watchers = weak_from_this()] {
            if (posted->exchange(true))
                return;
            ui.post([posted, watchers] {
                posted->store(false);
                if (auto alive = watchers.lock())
                    alive->tell();
            });
        };
    }

private:
    std::shared_ptr<std::atomic<bool>> m_posted = std::make_shared<std::atomic<bool>>(false);
    uint64_t m_next { 1 };
    std::map<uint64_t, std::function<void()>> m_handlers;
};

}
