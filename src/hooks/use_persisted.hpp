#pragma once

// Settings entries: reactive values bound to a key of the settings store.
//
//     auto selected = use_persisted<std::optional<RenderingWindow>>(entries, "selected_monitor", std::nullopt);
//     selected.set(monitor);     // saved by the entry's watcher task
//
// Binding (on the first render) loads the key's file; when it holds no usable value the entry takes
// the default and the default is saved at once. A watcher task then saves the value whenever it
// differs from the value it saved last: on its first run (so every bound file is written once per
// start), and after writes, one save per run, so quick successive writes leave the last value and
// writing the value saved last writes nothing. A save hands the value to every other live entry of
// the same key. A failed save is logged and the value stays in memory.
//
// T needs common_zox::to_bytes / from_bytes and equality. UI thread only.

#include <common_zox/byte_form.hpp>
#include <runtime/notify.hpp>
#include <runtime/task.hpp>
#include <storage/settings_store.hpp>
#include <ui/hooks.hpp>
#include <ui/signal.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelo_orbyx::hooks {

namespace detail {

struct EntryBase {
    virtual ~EntryBase() = default;
    std::string key;
};

}

// The settings store and the live entries bound through it. A handle: copies share the entries.
// The root makes one at start-up and offers it to the components that bind settings.
class SettingsEntries {
public:
    explicit SettingsEntries(zo::storage::SettingsStore store);

    const zo::storage::SettingsStore& store() const;

    // The live entries bound to `key`.
    std::vector<std::shared_ptr<detail::EntryBase>> live(std::string_view key) const;
    void add(std::shared_ptr<detail::EntryBase> entry) const;

    // Writes the key's file; false (and one error line in the log) when that fails.
    bool save(std::string_view key, std::span<uint8_t const> bytes) const;

    friend bool operator==(const SettingsEntries& a, const SettingsEntries& b) { return a.m_state == b.m_state; }

private:
    struct State;
    std::shared_ptr<State> m_state;
};

namespace detail {

template<typename T>
class PersistedEntry final : public EntryBase {
public:
    PersistedEntry(SettingsEntries entries, std::string entry_key, T initial)
        : value(std::move(initial))
        , m_entries(std::move(entries))
    {
        key = std::move(entry_key);
        m_watch = value.watch([written = m_written] { written.notify_waiters(); });
    }

    zo::ui::Signal<T> value;

    // One run of the watcher: saves the value if it differs from the one saved last.
    void save_if_changed()
    {
        T current = value.peek();
        if (m_last_saved && *m_last_saved == current)
            return;
        if (!m_entries.save(key, common_zox::to_bytes(current)))
            return;
        m_last_saved = current;
        for (auto const& other : m_entries.live(key)) {
            auto* same = dynamic_cast<PersistedEntry*>(other.get());
            if (!same || same == this)
                continue;
            same->m_last_saved = current;
            same->value.set(current);
        }
    }

    const zo::runtime::Notify& written() const { return m_written; }

private:
    SettingsEntries m_entries;
    std::optional<T> m_last_saved;
    zo::runtime::Notify m_written;
    zo::ui::Subscription m_watch;
};

template<typename T>
std::shared_ptr<PersistedEntry<T>> bind_entry(const SettingsEntries& entries, std::string_view key, T default_value)
{
    auto stored = entries.store().template load<T>(key);
    if (!stored) {
        // A failure is logged by save; the default stays in memory either way.
        (void)entries.save(key, common_zox::to_bytes(default_value));
        stored = std::move(default_value);
    }
    auto entry = std::make_shared<PersistedEntry<T>>(entries, std::string(key), std::move(*stored));
    entries.add(entry);
    return entry;
}

template<typename T>
zo::runtime::Task watch_entry(std::shared_ptr<PersistedEntry<T>> entry)
{
    auto written = entry->written();
    for (;;) {
        entry->save_if_changed();
        co_await written.notified();
    }
}

}

// Binds `key` on the first render and returns the entry; its watcher task belongs to the calling
// component.
template<typename T>
zo::ui::Signal<T> use_persisted(const SettingsEntries& entries, std::string_view key, T default_value)
{
    auto& entry = zo::ui::use_hook([&] { return detail::bind_entry<T>(entries, key, std::move(default_value)); });
    zo::ui::use_task([&] { return detail::watch_entry<T>(entry); });
    return entry->value;
}

// The same with the SettingsEntries offered by an ancestor.
template<typename T>
zo::ui::Signal<T> use_persisted(std::string_view key, T default_value)
{
    return use_persisted<T>(zo::ui::use_context<SettingsEntries>(), key, std::move(default_value));
}

}
