#pragma once

// Where capture threads leave what changed in each desktop's frame since the drawing thread last took
// it, and the pointer. The exchange holds no copy of a whole frame: only the pixels of the changed
// regions not yet taken, which the drawing thread takes away and uploads. A capture thread never
// waits for the drawing thread, and the drawing thread uploads only what changed. Any thread.

#include <scene/desktops.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace zo::renderer {

struct Region {
    uint32_t x { 0 };
    uint32_t y { 0 };
    uint32_t width { 0 };
    uint32_t height { 0 };

    // The smallest region holding both.
    Region joined(Region const&) const;
    bool contains(Region const&) const;
    friend bool operator==(Region const&, Region const&) = default;
};

// Pixels are 4 bytes each in the X server's order (blue, green, red, then alpha or padding), rows
// without padding. A take may hand out several uploads of one desktop; they go up in their order.
struct Upload {
    uint32_t id { 0 };
    Size size;
    Region region;
    std::vector<uint8_t> pixels;
};

enum class ByteOrder {
    BlueFirst,
    // Red, green, blue: swapped into the X server's order on the way in.
    RedFirst,
};

// Rows of a frame that its capture still holds (a shared-memory image, a stream's buffer), `stride`
// bytes apart, from the top left of `region` of the frame. Valid during the call they are given to.
struct FrameRows {
    uint8_t const* pixels { nullptr };
    std::size_t stride { 0 };
    Region region;
    ByteOrder order { ByteOrder::BlueFirst };
};

struct CursorImage {
    uint32_t width { 0 };
    uint32_t height { 0 };
    int32_t hot_x { 0 };
    int32_t hot_y { 0 };
    // Premultiplied blue, green, red, alpha.
    std::vector<uint8_t> pixels;
};

struct Pointer {
    int32_t x { 0 };
    int32_t y { 0 };
    friend bool operator==(Pointer const&, Pointer const&) = default;
};

class FrameExchange {
public:
    // `wake` is called after each change, from the publishing thread; it must not block.
    explicit FrameExchange(std::function<void()> wake);

    // The desktop's frame is `size` now (a new size makes the whole frame new), and `damage` of it
    // changed; `rows` hold at least that region. When they also hold what is still untaken of the
    // desktop, that goes out with them as one region, from these rows, and the older pixels go.
    void publish(uint32_t id, Size size, Region damage, FrameRows const& rows);
    // The same with `pixels` holding exactly `region`, rows without padding.
    void publish(uint32_t id, Size size, Region region, std::span<uint8_t const> pixels);
    // The desktop has no picture now: its capture ended, and its panel shows nothing until a
    // frame comes again.
    void blank(uint32_t id);
    // The smallest region holding what of the desktop is not taken yet, for a capture that can read
    // it again along with new damage.
    std::optional<Region> untaken(uint32_t id);
    void forget(uint32_t id);
    void publish_pointer(Pointer);
    void publish_cursor(CursorImage);

    struct Changes {
        std::vector<Upload> uploads;
        std::optional<Pointer> pointer;
        std::optional<CursorImage> cursor;
    };
    // What changed since the last call, moved out of the exchange. Drawing thread.
    Changes take();

private:
    struct Slot {
        Size size;
        // Untaken, oldest first; a later one may cover part of an earlier one.
        std::vector<Upload> pieces;
    };

    std::function<void()> m_wake;
    std::mutex m_mutex;
    std::map<uint32_t, Slot> m_slots;
    std::optional<Pointer> m_pointer;
    std::optional<CursorImage> m_cursor;
};

}
