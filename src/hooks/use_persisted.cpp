#include "hooks/use_persisted.hpp"

#include <zo/log.hpp>

#include <algorithm>
#include <map>

namespace zelo_orbyx::hooks {

namespace {
constexpr std::string_view log_target = "zelo_orbyx::hooks::use_persisted";
}

namespace detail {

// One save as the queue runs it: writes the file, logs a failure, and says whether it worked.
struct SaveJob {
    zo::storage::SettingsStore store;
    std::string key;
    std::vector<uint8_t> bytes;

    bool operator()() const
    {
        auto saved = store.save_bytes(key, bytes);
        if (!saved)
            zo::log::error(log_target, "Failed to save the setting {}: {}", key, saved.error().message);
        return saved.ok();
    }
};

}

struct SettingsEntries::State {
    zo::storage::SettingsStore store;
    std::shared_ptr<zo::runtime::SerialQueue> saves;
    // Per key, the bytes of the last save queued, unless it failed.
    std::map<std::string, std::vector<uint8_t>, std::less<>> queued;
    std::map<std::string, std::vector<std::weak_ptr<detail::EntryBase>>, std::less<>> entries;
};

SettingsEntries::SettingsEntries(zo::storage::SettingsStore store, std::shared_ptr<zo::runtime::SerialQueue> saves)
    : m_state(std::make_shared<State>(State { std::move(store), std::move(saves), {}, {} }))
{
}

const zo::storage::SettingsStore& SettingsEntries::store() const { return m_state->store; }

const std::shared_ptr<zo::runtime::SerialQueue>& SettingsEntries::saves() const { return m_state->saves; }

std::optional<std::vector<uint8_t>> SettingsEntries::load_bytes(std::string_view key) const
{
    // A save of the key may still be on its way: the file is about to hold these bytes.
    if (auto queued = m_state->queued.find(key); queued != m_state->queued.end())
        return queued->second;
    return m_state->store.load_bytes(key);
}

bool SettingsEntries::differs_from_queued(std::string_view key, std::span<uint8_t const> bytes) const
{
    auto queued = m_state->queued.find(key);
    return queued == m_state->queued.end() || !std::ranges::equal(queued->second, bytes);
}

std::vector<std::shared_ptr<detail::EntryBase>> SettingsEntries::live(std::string_view key) const
{
    std::vector<std::shared_ptr<detail::EntryBase>> found;
    auto entries = m_state->entries.find(key);
    if (entries == m_state->entries.end())
        return found;
    std::erase_if(entries->second, [](auto const& weak) { return weak.expired(); });
    for (auto const& weak : entries->second) {
        if (auto entry = weak.lock())
            found.push_back(std::move(entry));
    }
    return found;
}

void SettingsEntries::add(std::shared_ptr<detail::EntryBase> entry) const
{
    auto& entries = m_state->entries[entry->key];
    std::erase_if(entries, [](auto const& weak) { return weak.expired(); });
    entries.push_back(entry);
}

detail::SaveJob SettingsEntries::queued(std::string_view key, std::span<uint8_t const> bytes) const
{
    std::vector<uint8_t> owned(bytes.begin(), bytes.end());
    m_state->queued.insert_or_assign(std::string(key), owned);
    return { m_state->store, std::string(key), std::move(owned) };
}

zo::runtime::Async<bool> SettingsEntries::save(std::string key, std::vector<uint8_t> bytes) const
{
    // The state, not `this`: the handle this was called on may go before the save ends.
    auto state = m_state;
    auto job = queued(key, bytes);
    bool const saved = co_await state->saves->run(job);
    if (!saved) {
        // The file still holds what it held before; unless a later save of the key is queued, the
        // next write must not be taken for one already saved.
        if (auto last = state->queued.find(key); last != state->queued.end() && last->second == bytes)
            state->queued.erase(last);
    }
    co_return saved;
}

void SettingsEntries::queue_save(std::string_view key, std::span<uint8_t const> bytes) const
{
    m_state->saves->post([job = queued(key, bytes)] { (void)job(); });
}

void SettingsEntries::queue_unsaved() const
{
    for (auto const& [key, entries] : m_state->entries) {
        for (auto const& weak : entries) {
            auto entry = weak.lock();
            if (!entry)
                continue;
            if (auto bytes = entry->unsaved())
                queue_save(key, *bytes);
        }
    }
}

}
