#pragma once

// Settings entries: reactive values bound to a key of the settings store.
//
//     auto selected = use_persisted<std::optional<RenderingWindow>>(entries, "selected_monitor", std::nullopt);
//     selected.set(monitor);     // saved by the entry's watcher task
//
// Binding (on the first render) loads the key's file; when it holds no usable value the entry takes
// the default and the default is saved at once. A watcher task then saves the value whenever it
// differs from the value saved last: on its first run (so every bound file is written once per
// start), and after writes, one save per run, so quick successive writes leave the last value and
// writing the value saved last writes nothing. Queuing a save hands the value to every other live
// entry of the same key. A failed save is logged and the value stays in memory.
//
// The files are written off the UI thread: every save goes through the entries' save queue, which
// writes one file at a time in the order the saves were queued, so saves of one key never overlap
// and the last one queued is the one the file keeps. "The value saved last" is the one the last
// save of the key queued will leave, whichever entry queued it. A watcher waits for its save to end
// before it looks at the value again. At exit, call queue_unsaved, then wait for the queue
// (SerialQueue::wait_idle) before stopping the runtime it runs on.
//
// T needs common_zox::to_bytes / from_bytes and equality. UI thread only.

#include <common_zox/byte_form.hpp>
#include <runtime/notify.hpp>
#include <runtime/serial_queue.hpp>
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
    // The bytes of the value when the saves of the key queued so far would not leave it in the file.
    virtual std::optional<std::vector<uint8_t>> unsaved() const = 0;
    std::string key;
};

struct SaveJob;

}

// The settings store, the queue that writes its files, and the live entries bound through it. A
// handle: copies share the entries and what they queued.
// The root makes one at start-up and offers it to the components that bind settings.
class SettingsEntries {
public:
    // `saves` runs every save of these entries; it must outlive them.
    SettingsEntries(zo::storage::SettingsStore store, std::shared_ptr<zo::runtime::SerialQueue> saves);

    const zo::storage::SettingsStore& store() const;
    // The queue that writes the files; other files of the settings folder are written through it
    // too, so that the exit waits for them as well.
    const std::shared_ptr<zo::runtime::SerialQueue>& saves() const;

    // What binding starts from: the bytes of the last save of `key` queued here that has not
    // failed (the file holds them, or is about to), else the file's, as the store reads it.
    std::optional<std::vector<uint8_t>> load_bytes(std::string_view key) const;

    // Whether the file would still differ from `bytes` once the saves of `key` queued so far are
    // written: no save of it queued here yet, the last one failed, or it holds other bytes.
    bool differs_from_queued(std::string_view key, std::span<uint8_t const> bytes) const;

    // The live entries bound to `key`.
    std::vector<std::shared_ptr<detail::EntryBase>> live(std::string_view key) const;
    void add(std::shared_ptr<detail::EntryBase> entry) const;

    // In a task: queues a write of the key's file and resumes with true once it is written, false
    // (with one error line in the log) when that failed. If the awaiting task is destroyed
    // meanwhile, the file is written all the same.
    zo::runtime::Async<bool> save(std::string key, std::vector<uint8_t> bytes) const;
    // The same without waiting for the outcome.
    void queue_save(std::string_view key, std::span<uint8_t const> bytes) const;

    // Queues a save of every live entry's value that the saves queued so far would not leave in its
    // file: one written while its entry's last save was still under way, or not yet seen by its
    // watcher. For the exit, which stops the UI without letting the watchers run again; its wait on
    // the queue then finds these written too.
    void queue_unsaved() const;

    friend bool operator==(const SettingsEntries& a, const SettingsEntries& b) { return a.m_state == b.m_state; }

private:
    detail::SaveJob queued(std::string_view key, std::span<uint8_t const> bytes) const;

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

    const SettingsEntries& entries() const { return m_entries; }
    const zo::runtime::Notify& written() const { return m_written; }

    std::optional<std::vector<uint8_t>> unsaved() const override
    {
        auto bytes = common_zox::to_bytes(value.peek());
        if (!m_entries.differs_from_queued(key, bytes))
            return std::nullopt;
        return bytes;
    }

    // What the watcher saves: the value on the entry's first save, and later when it is unsaved.
    std::optional<std::vector<uint8_t>> to_save() const
    {
        if (!m_saved_once)
            return common_zox::to_bytes(value.peek());
        return unsaved();
    }

    // Called as a save of `queued` is queued: it is this entry's first save no longer, and every
    // other live entry of the key takes the value (and so has nothing to save of its own).
    void hand_over(T const& queued)
    {
        m_saved_once = true;
        for (auto const& other : m_entries.live(key)) {
            auto* same = dynamic_cast<PersistedEntry*>(other.get());
            if (!same || same == this)
                continue;
            same->m_saved_once = true;
            same->value.set(queued);
        }
    }

private:
    SettingsEntries m_entries;
    bool m_saved_once { false };
    zo::runtime::Notify m_written;
    zo::Registration m_watch;
};

template<typename T>
std::shared_ptr<PersistedEntry<T>> bind_entry(const SettingsEntries& entries, std::string_view key, T default_value)
{
    auto const bytes = entries.load_bytes(key);
    std::optional<T> stored = bytes ? common_zox::from_bytes<T>(*bytes) : std::nullopt;
    if (!stored) {
        // A failure is logged by the save; the default stays in memory either way.
        auto const bytes = common_zox::to_bytes(default_value);
        entries.queue_save(key, bytes);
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
        if (auto bytes = entry->to_save()) {
            T const current = entry->value.peek();
            entry->hand_over(current);
            bool const saved = co_await entry->entries().save(entry->key, *bytes);
            // Writes made during the save woke no one: look at the value again. Only a failed save
            // of a value still current waits for the next write, as a failure does not retry.
            if (saved || !(entry->value.peek() == current))
                continue;
        }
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
