#include <app/frame_exchange.hpp>

#include <algorithm>
#include <cstring>
#include <utility>

namespace zo::renderer {

Region Region::joined(Region const& other) const
{
    uint32_t const left = std::min(x, other.x);
    uint32_t const top = std::min(y, other.y);
    uint32_t const right = std::max(x + width, other.x + other.width);
    uint32_t const bottom = std::max(y + height, other.y + other.height);
    return { left, top, right - left, bottom - top };
}

FrameExchange::FrameExchange(std::function<void()> wake)
    : m_wake(std::move(wake))
{
}

void FrameExchange::publish(uint32_t id, Size size, Region region, std::span<uint8_t const> pixels)
{
    if (region.x + region.width > size.width || region.y + region.height > size.height || pixels.size() < std::size_t { region.width } * region.height * 4)
        return;
    {
        std::lock_guard lock(m_mutex);
        Slot& slot = m_slots[id];
        if (slot.size != size) {
            slot.size = size;
            slot.pixels.assign(std::size_t { size.width } * size.height * 4, 0);
            slot.damage = Region { 0, 0, size.width, size.height };
        }
        std::size_t const row = std::size_t { region.width } * 4;
        for (uint32_t line = 0; line < region.height; ++line)
            std::memcpy(slot.pixels.data() + ((std::size_t { region.y } + line) * size.width + region.x) * 4, pixels.data() + line * row, row);
        slot.damage = slot.damage ? slot.damage->joined(region) : region;
    }
    m_wake();
}

void FrameExchange::forget(uint32_t id)
{
    std::lock_guard lock(m_mutex);
    m_slots.erase(id);
}

void FrameExchange::publish_pointer(Pointer pointer)
{
    {
        std::lock_guard lock(m_mutex);
        m_pointer = pointer;
    }
    m_wake();
}

void FrameExchange::publish_cursor(CursorImage cursor)
{
    {
        std::lock_guard lock(m_mutex);
        m_cursor = std::move(cursor);
    }
    m_wake();
}

FrameExchange::Changes FrameExchange::take()
{
    Changes changes;
    std::lock_guard lock(m_mutex);
    for (auto& [id, slot] : m_slots) {
        if (!slot.damage)
            continue;
        Region const region = *slot.damage;
        slot.damage.reset();
        Upload upload { id, slot.size, region, {} };
        std::size_t const row = std::size_t { region.width } * 4;
        upload.pixels.resize(row * region.height);
        for (uint32_t line = 0; line < region.height; ++line)
            std::memcpy(upload.pixels.data() + line * row, slot.pixels.data() + ((std::size_t { region.y } + line) * slot.size.width + region.x) * 4, row);
        changes.uploads.push_back(std::move(upload));
    }
    changes.pointer = std::exchange(m_pointer, std::nullopt);
    changes.cursor = std::exchange(m_cursor, std::nullopt);
    return changes;
}

}
