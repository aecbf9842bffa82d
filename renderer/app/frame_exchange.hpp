#pragma once

// Where capture threads leave the newest frame of each desktop, with what changed in it since the
// drawing thread last took it, and the pointer. Only the newest state is kept: a capture thread never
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
    friend bool operator==(Region const&, Region const&) = default;
};

// Pixels are 4 bytes each in the X server's order (blue, green, red, then alpha or padding), rows
// without padding.
struct Upload {
    uint32_t id { 0 };
    Size size;
    Region region;
    std::vector<uint8_t> pixels;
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

    // The desktop's frame is `size` now (a new size makes the whole frame new), and `region` of it
    // holds `pixels`. An empty size says the desktop has no picture now.
    void publish(uint32_t id, Size size, Region region, std::span<uint8_t const> pixels);
    void forget(uint32_t id);
    void publish_pointer(Pointer);
    void publish_cursor(CursorImage);

    struct Changes {
        std::vector<Upload> uploads;
        std::optional<Pointer> pointer;
        std::optional<CursorImage> cursor;
    };
    // What changed since the last call. Drawing thread.
    Changes take();

private:
    struct Slot {
        Size size;
        std::vector<uint8_t> pixels;
        std::optional<Region> damage;
    };

    std::function<void()> m_wake;
    std::mutex m_mutex;
    std::map<uint32_t, Slot> m_slots;
    std::optional<Pointer> m_pointer;
    std::optional<CursorImage> m_cursor;
};

}
