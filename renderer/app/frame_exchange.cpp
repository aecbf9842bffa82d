#include <app/frame_exchange.hpp>

#include <algorithm>
#include <cstring>
#include <utility>

namespace zo::renderer {

namespace {

// Appends `region`'s rows to `out`, which grows without being cleared first: a buffer of a
// frame's size costs its copy alone.
void append_rows(FrameRows const& rows, Region region, std::vector<uint8_t>& out)
{
    std::size_t const row = std::size_t { region.width } * 4;
    uint8_t const* from = rows.pixels + std::size_t { region.y - rows.region.y } * rows.stride + std::size_t { region.x - rows.region.x } * 4;
    out.reserve(out.size() + row * region.height);
    for (uint32_t line = 0; line < region.height; ++line, from += rows.stride) {
        if (rows.order == ByteOrder::BlueFirst) {
            out.insert(out.end(), from, from + row);
            continue;
        }
        std::size_t const start = out.size();
        out.resize(start + row);
        uint8_t* to = out.data() + start;
        for (uint32_t x = 0; x < region.width; ++x) {
            to[x * 4] = from[x * 4 + 2];
            to[x * 4 + 1] = from[x * 4 + 1];
            to[x * 4 + 2] = from[x * 4];
            to[x * 4 + 3] = from[x * 4 + 3];
        }
    }
}

bool within(Region region, Size size) { return region.x + region.width <= size.width && region.y + region.height <= size.height; }

}

Region Region::joined(Region const& other) const
{
    uint32_t const left = std::min(x, other.x);
    uint32_t const top = std::min(y, other.y);
    uint32_t const right = std::max(x + width, other.x + other.width);
    uint32_t const bottom = std::max(y + height, other.y + other.height);
    return { left, top, right - left, bottom - top };
}

bool Region::contains(Region const& other) const
{
    return other.x >= x && other.y >= y && other.x + other.width <= x + width && other.y + other.height <= y + height;
}

FrameExchange::FrameExchange(std::function<void()> wake)
    : m_wake(std::move(wake))
{
}

void FrameExchange::publish(uint32_t id, Size size, Region damage, FrameRows const& rows)
{
    bool const empty = damage.width == 0 || damage.height == 0;
    if (!within(damage, size) || !within(rows.region, size) || (!empty && (!rows.pixels || !rows.region.contains(damage) || rows.stride < std::size_t { rows.region.width } * 4)))
        return;
    Region needed = damage;
    std::vector<uint8_t> pixels;
    bool whole = false;
    {
        std::lock_guard lock(m_mutex);
        Slot& slot = m_slots[id];
        whole = slot.size != size;
        if (whole) {
            needed = { 0, 0, size.width, size.height };
            slot.pieces.clear();
        } else if (empty) {
            return;
        }
        std::optional<Region> untaken;
        for (auto const& piece : slot.pieces)
            untaken = untaken ? untaken->joined(piece.region) : piece.region;
        if (untaken && rows.region.contains(untaken->joined(damage)))
            needed = untaken->joined(damage);
        // What the new pixels cover goes; the buffer of one that goes holds them.
        auto const covered = std::stable_partition(slot.pieces.begin(), slot.pieces.end(), [&](Upload const& piece) { return !needed.contains(piece.region); });
        for (auto it = covered; it != slot.pieces.end(); ++it) {
            if (it->pixels.capacity() > pixels.capacity())
                pixels = std::move(it->pixels);
        }
        slot.pieces.erase(covered, slot.pieces.end());
        slot.size = size;
    }
    // The copy is made outside the lock so that a take never waits for it. Another take may come
    // meanwhile: the pieces these pixels replace are already gone from the slot, and their change
    // goes out with the next take instead.
    pixels.clear();
    if (whole && needed != damage) {
        pixels.assign(std::size_t { size.width } * size.height * 4, 0);
        std::vector<uint8_t> part;
        if (!empty)
            append_rows(rows, damage, part);
        std::size_t const row = std::size_t { damage.width } * 4;
        for (uint32_t line = 0; line < damage.height; ++line)
            std::memcpy(pixels.data() + ((std::size_t { damage.y } + line) * size.width + damage.x) * 4, part.data() + line * row, row);
    } else if (needed.width && needed.height) {
        append_rows(rows, needed, pixels);
    }
    {
        std::lock_guard lock(m_mutex);
        m_slots[id].pieces.push_back({ id, size, needed, std::move(pixels) });
    }
    m_wake();
}

void FrameExchange::publish(uint32_t id, Size size, Region region, std::span<uint8_t const> pixels)
{
    if (pixels.size() < std::size_t { region.width } * region.height * 4)
        return;
    publish(id, size, region, FrameRows { pixels.data(), std::size_t { region.width } * 4, region, ByteOrder::BlueFirst });
}

void FrameExchange::blank(uint32_t id) { publish(id, Size {}, Region {}, FrameRows {}); }

std::optional<Region> FrameExchange::untaken(uint32_t id)
{
    std::lock_guard lock(m_mutex);
    auto const slot = m_slots.find(id);
    if (slot == m_slots.end())
        return std::nullopt;
    std::optional<Region> region;
    for (auto const& piece : slot->second.pieces)
        region = region ? region->joined(piece.region) : piece.region;
    return region;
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
        std::move(slot.pieces.begin(), slot.pieces.end(), std::back_inserter(changes.uploads));
        slot.pieces.clear();
    }
    changes.pointer = std::exchange(m_pointer, std::nullopt);
    changes.cursor = std::exchange(m_cursor, std::nullopt);
    return changes;
}

}
