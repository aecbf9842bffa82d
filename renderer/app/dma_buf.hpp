#pragma once

// Frames that reach the drawing thread as DMA-BUFs, imported by EGL into a panel's texture without
// a copy: what the drawing thread can import (chosen once from EGL's and GLES's extensions at its
// start, and offered to the compositors' streams), the EGL attributes of one import, and the
// hand-over of the newest DMA-BUF of each desktop. Frames of shared memory go through the
// FrameExchange instead.

#include <scene/desktops.hpp>

#include <zo/result.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zo::renderer {

// DRM fourcc codes: "XR24" is blue, green, red, padding in memory, "AR24" the same with alpha.
constexpr uint32_t drm_format_xrgb8888 = 0x34325258;
constexpr uint32_t drm_format_argb8888 = 0x34325241;
// The modifier that names no layout: the buffer's driver knows it, and EGL is given none.
constexpr uint64_t drm_modifier_implicit = 0x00ffffffffffffffULL;

// A descriptor closed with its owner.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd)
        : m_fd(fd)
    {
    }
    OwnedFd(OwnedFd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    OwnedFd& operator=(OwnedFd&& other) noexcept;
    OwnedFd(OwnedFd const&) = delete;
    OwnedFd& operator=(OwnedFd const&) = delete;
    ~OwnedFd();

    int get() const { return m_fd; }

private:
    int m_fd { -1 };
};

// The layouts of one DRM format that the drawing thread imports.
struct DmaBufFormat {
    uint32_t drm_format { 0 };
    std::vector<uint64_t> modifiers;
    friend bool operator==(DmaBufFormat const&, DmaBufFormat const&) = default;
};

// One answer of eglQueryDmaBufModifiersEXT: a layout, and whether it can only be sampled as an
// external texture (which the panels' shader does not do).
struct QueriedModifier {
    uint64_t modifier { 0 };
    bool external_only { false };
};

struct ImportAbility {
    // Empty when nothing can be imported: the streams then carry shared memory only.
    std::vector<DmaBufFormat> formats;
    // Whether EGL takes a modifier with each plane (EGL_EXT_image_dma_buf_import_modifiers).
    bool explicit_modifiers { false };
    // Why, in a few words, for the line the drawing thread logs at start.
    std::string reason;
};

// What the drawing thread can import, from the EGL display's and the GLES context's extension
// lists and, where EGL lists its modifiers, its answer for each format (nothing when the query
// failed).
ImportAbility choose_import(std::string_view egl_extensions, std::string_view gl_extensions,
    std::function<std::optional<std::vector<QueriedModifier>>(uint32_t drm_format)> const& query_modifiers);

struct DmaBufPlane {
    OwnedFd fd;
    uint32_t offset { 0 };
    uint32_t stride { 0 };
};

struct DmaBufFrame {
    uint32_t id { 0 };
    Size size;
    uint32_t drm_format { 0 };
    uint64_t modifier { drm_modifier_implicit };
    std::vector<DmaBufPlane> planes;
    // Asks the desktop's stream for shared memory from now on, when the import failed. Any thread.
    std::function<void()> use_shared_memory;
};

// The attribute list of eglCreateImageKHR(EGL_LINUX_DMA_BUF_EXT) for the frame, ended by EGL_NONE;
// fails on a frame EGL could not take (no plane, more than four, a modifier EGL cannot be told).
zo::Result<std::vector<int32_t>> image_attributes(DmaBufFrame const&, bool explicit_modifiers);

// The newest DMA-BUF of each desktop, with what the drawing thread imports. Only one frame per
// desktop waits: a newer one closes the older one's descriptors at once, so that the drawing thread
// never holds more than one of a desktop's buffers besides the one it shows. Any thread.
class DmaBufFrames {
public:
    // `wake` is called after each frame published, from the publishing thread; it must not block.
    explicit DmaBufFrames(std::function<void()> wake);

    // Set by the drawing thread once at its start, before any stream is made.
    void set_ability(ImportAbility);
    // What the streams offer their producers; no format before the drawing thread started.
    std::vector<DmaBufFormat> formats() const;

    void publish(DmaBufFrame);
    void forget(uint32_t id);
    // The frames published since the last call, one per desktop. Drawing thread.
    std::vector<DmaBufFrame> take();

private:
    std::function<void()> m_wake;
    mutable std::mutex m_mutex;
    std::vector<DmaBufFormat> m_formats;
    std::map<uint32_t, DmaBufFrame> m_waiting;
};

}
