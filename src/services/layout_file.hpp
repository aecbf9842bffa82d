#pragma once

// layout.json in the settings folder: the layout the hub remembers between runs (displays/layout.hpp),
// as plain JSON. It is read once at start and written after each change (a burst of changes at most
// every 250 ms), atomically and off the UI thread, through the queue that writes the settings files,
// so the hub's exit waits for it too.
//
// A handle: copies share the file and what was queued. UI thread only.

#include <displays/layout.hpp>

#include <runtime/serial_queue.hpp>
#include <storage/settings_store.hpp>

#include <chrono>
#include <memory>

namespace zelo_orbyx::services {

class LayoutFile {
public:
    // No file: nothing is read and nothing written.
    LayoutFile() = default;
    // `saves` must outlive what it runs.
    LayoutFile(zo::storage::SettingsStore store, std::shared_ptr<zo::runtime::SerialQueue> saves);

    // The layout the file holds; the defaults (nothing remembered) when there is no file. A file that
    // does not read is logged in one error line naming it and the reason, and moved aside as
    // layout.json.bad, so that the first change does not write over what it held.
    displays::Layout load() const;

    // Queues a write of `layout` unless it would write what the file holds or is about to. Writes
    // are queued at most every `min_write_interval`; while one waits, a newer layout replaces what
    // it will write. A failed write is logged; the layout stays in memory, and the next change
    // writes it whole.
    void save(displays::Layout const&) const;

    friend bool operator==(LayoutFile const& a, LayoutFile const& b) { return a.m_state == b.m_state; }

private:
    struct State;
    std::shared_ptr<State> m_state;
};

inline constexpr std::string_view set_aside_suffix = ".bad";
inline constexpr auto min_write_interval = std::chrono::milliseconds(250);

}
