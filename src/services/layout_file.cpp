#include <services/layout_file.hpp>

#include <zo/log.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

namespace zelo_orbyx::services {

namespace {
constexpr std::string_view log_target = "zelo_orbyx::services::layout_file";
}

struct LayoutFile::State {
    zo::storage::SettingsStore store;
    std::shared_ptr<zo::runtime::SerialQueue> saves;
    // The text of the last write queued, or of the file as it was read.
    std::optional<std::string> queued;
    // The text the queued write will take when it starts: a change made while a write waits
    // replaces it, so a write is always of the newest layout.
    std::mutex mutex;
    std::optional<std::string> waiting;
    // When the last write was queued. A write and its sync cost the disk and the kernel far more
    // than a click costs the hub, and compete with the page for the processor: a switch flipped
    // again and again is written once at once and then at most every `min_write_interval`.
    std::optional<zo::runtime::TimePoint> last_queued;
};

LayoutFile::LayoutFile(zo::storage::SettingsStore store, std::shared_ptr<zo::runtime::SerialQueue> saves)
    : m_state(std::make_shared<State>())
{
    m_state->store = std::move(store);
    m_state->saves = std::move(saves);
}

displays::Layout LayoutFile::load() const
{
    if (!m_state || !m_state->store.has_directory())
        return {};
    auto const& store = m_state->store;
    auto const path = store.directory() / displays::layout_file_name;
    auto const text = store.read_file(displays::layout_file_name);
    if (text && !*text)
        return {};
    auto layout = text ? displays::layout_from_json(**text) : zo::Result<displays::Layout>(text.error());
    if (layout) {
        m_state->queued = displays::layout_to_json(*layout);
        return std::move(*layout);
    }

    auto const problem = text ? fmt::format("{} does not read: {}", path.string(), layout.error().message) : text.error().message;
    auto aside = path;
    aside += set_aside_suffix;
    if (std::rename(path.c_str(), aside.c_str()) == 0) {
        zo::log::error(log_target, "{}; no layout is remembered, and the file is kept as {}", problem, aside.filename().string());
    } else {
        zo::log::error(log_target, "{}; no layout is remembered, and the next change replaces the file ({} cannot be made: {})", problem,
            aside.filename().string(), std::strerror(errno));
    }
    return {};
}

void LayoutFile::save(displays::Layout const& layout) const
{
    if (!m_state || !m_state->store.has_directory())
        return;
    auto text = displays::layout_to_json(layout);
    if (m_state->queued == text)
        return;
    m_state->queued = text;
    bool queue_write = false;
    {
        std::lock_guard lock(m_state->mutex);
        queue_write = !m_state->waiting;
        m_state->waiting = std::move(text);
    }
    if (!queue_write)
        return;
    auto const now = zo::runtime::Clock::now();
    auto const due = m_state->last_queued ? *m_state->last_queued + min_write_interval : now;
    m_state->last_queued = std::max(now, due);
    auto write = [state = m_state] {
        std::string text;
        {
            std::lock_guard lock(state->mutex);
            text = std::move(*state->waiting);
            state->waiting.reset();
        }
        auto const written = state->store.write_file(displays::layout_file_name, text);
        if (!written)
            zo::log::error(log_target, "Failed to save {}: {}", displays::layout_file_name, written.error().message);
    };
    if (due <= now)
        m_state->saves->post(std::move(write));
    else
        m_state->saves->post_after(due - now, std::move(write));
}

}
