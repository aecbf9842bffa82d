#include "hooks/use_persisted.hpp"

#include <zo/log.hpp>

#include <map>

namespace zelo_orbyx::hooks {

namespace {
constexpr std::string_view log_target = "zelo_orbyx::hooks::use_persisted";
}

struct SettingsEntries::State {
    zo::storage::SettingsStore store;
    std::map<std::string, std::vector<std::weak_ptr<detail::EntryBase>>, std::less<>> entries;
};

SettingsEntries::SettingsEntries(zo::storage::SettingsStore store)
    : m_state(std::make_shared<State>(State { std::move(store), {} }))
{
}

const zo::storage::SettingsStore& SettingsEntries::store() const { return m_state->store; }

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

bool SettingsEntries::save(std::string_view key, std::span<uint8_t const> bytes) const
{
    auto saved = m_state->store.save_bytes(key, bytes);
    if (!saved) {
        zo::log::error(log_target, "Failed to save the setting {}: {}", key, saved.error().message);
        return false;
    }
    return true;
}

}
