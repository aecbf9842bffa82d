#include <app/dma_buf.hpp>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <fmt/format.h>

#include <array>
#include <utility>

#include <unistd.h>

namespace zo::renderer {

namespace {

// Whether the space-separated list names `extension` itself, not merely one that begins with it
// (EGL_EXT_image_dma_buf_import is the start of EGL_EXT_image_dma_buf_import_modifiers).
bool lists(std::string_view extensions, std::string_view extension)
{
    for (std::size_t at = extensions.find(extension); at != std::string_view::npos; at = extensions.find(extension, at + 1)) {
        std::size_t const end = at + extension.size();
        if ((at == 0 || extensions[at - 1] == ' ') && (end == extensions.size() || extensions[end] == ' '))
            return true;
    }
    return false;
}

std::string_view format_name(uint32_t drm_format) { return drm_format == drm_format_argb8888 ? "ARGB8888" : "XRGB8888"; }

struct PlaneAttributes {
    EGLint fd;
    EGLint offset;
    EGLint pitch;
    EGLint modifier_low;
    EGLint modifier_high;
};

constexpr std::array<PlaneAttributes, 4> plane_attributes { {
    { EGL_DMA_BUF_PLANE0_FD_EXT, EGL_DMA_BUF_PLANE0_OFFSET_EXT, EGL_DMA_BUF_PLANE0_PITCH_EXT, EGL_DMA_BUF_PLANE0_MODIFIER_LO_EXT, EGL_DMA_BUF_PLANE0_MODIFIER_HI_EXT },
    { EGL_DMA_BUF_PLANE1_FD_EXT, EGL_DMA_BUF_PLANE1_OFFSET_EXT, EGL_DMA_BUF_PLANE1_PITCH_EXT, EGL_DMA_BUF_PLANE1_MODIFIER_LO_EXT, EGL_DMA_BUF_PLANE1_MODIFIER_HI_EXT },
    { EGL_DMA_BUF_PLANE2_FD_EXT, EGL_DMA_BUF_PLANE2_OFFSET_EXT, EGL_DMA_BUF_PLANE2_PITCH_EXT, EGL_DMA_BUF_PLANE2_MODIFIER_LO_EXT, EGL_DMA_BUF_PLANE2_MODIFIER_HI_EXT },
    { EGL_DMA_BUF_PLANE3_FD_EXT, EGL_DMA_BUF_PLANE3_OFFSET_EXT, EGL_DMA_BUF_PLANE3_PITCH_EXT, EGL_DMA_BUF_PLANE3_MODIFIER_LO_EXT, EGL_DMA_BUF_PLANE3_MODIFIER_HI_EXT },
} };

}

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

OwnedFd::~OwnedFd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

ImportAbility choose_import(std::string_view egl_extensions, std::string_view gl_extensions,
    std::function<std::optional<std::vector<QueriedModifier>>(uint32_t drm_format)> const& query_modifiers)
{
    ImportAbility ability;
    for (auto const wanted : { "EGL_KHR_image_base", "EGL_EXT_image_dma_buf_import" }) {
        if (!lists(egl_extensions, wanted)) {
            ability.reason = fmt::format("EGL does not offer {}", wanted);
            return ability;
        }
    }
    if (!lists(gl_extensions, "GL_OES_EGL_image")) {
        ability.reason = "OpenGL ES does not offer GL_OES_EGL_image";
        return ability;
    }
    ability.explicit_modifiers = lists(egl_extensions, "EGL_EXT_image_dma_buf_import_modifiers");
    std::string told;
    for (uint32_t const drm_format : { drm_format_xrgb8888, drm_format_argb8888 }) {
        DmaBufFormat format { drm_format, {} };
        std::optional<std::vector<QueriedModifier>> queried;
        if (ability.explicit_modifiers)
            queried = query_modifiers(drm_format);
        if (queried && !queried->empty()) {
            for (auto const& each : *queried) {
                if (!each.external_only)
                    format.modifiers.push_back(each.modifier);
            }
            if (format.modifiers.empty()) {
                told += fmt::format("{}{} only as external textures", told.empty() ? "" : "; ", format_name(drm_format));
                continue;
            }
            told += fmt::format("{}{} in {} layouts", told.empty() ? "" : "; ", format_name(drm_format), format.modifiers.size());
        } else {
            // Without a list EGL still imports a buffer whose driver knows its layout.
            format.modifiers.push_back(drm_modifier_implicit);
            told += fmt::format("{}{} in the driver's own layout", told.empty() ? "" : "; ", format_name(drm_format));
        }
        ability.formats.push_back(std::move(format));
    }
    ability.reason = ability.formats.empty() ? fmt::format("EGL imports no DMA-BUF a panel can show ({})", told) : fmt::format("EGL imports DMA-BUFs of {}", told);
    return ability;
}

zo::Result<std::vector<int32_t>> image_attributes(DmaBufFrame const& frame, bool explicit_modifiers)
{
    if (frame.size.width == 0 || frame.size.height == 0)
        return zo::make_error("a DMA-BUF frame without a size");
    // The fourth plane's attributes come with the modifiers' extension.
    std::size_t const most = explicit_modifiers ? 4 : 3;
    if (frame.planes.empty() || frame.planes.size() > most)
        return zo::make_error(fmt::format("a DMA-BUF frame of {} planes, where EGL takes 1 to {}", frame.planes.size(), most));
    bool const with_modifier = frame.modifier != drm_modifier_implicit;
    if (with_modifier && !explicit_modifiers)
        return zo::make_error(fmt::format("a DMA-BUF frame of layout 0x{:x}, which EGL cannot be told", frame.modifier));
    std::vector<int32_t> attributes { EGL_WIDTH, static_cast<int32_t>(frame.size.width), EGL_HEIGHT, static_cast<int32_t>(frame.size.height),
        EGL_LINUX_DRM_FOURCC_EXT, static_cast<int32_t>(frame.drm_format) };
    for (std::size_t i = 0; i < frame.planes.size(); ++i) {
        auto const& plane = frame.planes[i];
        if (plane.fd.get() < 0)
            return zo::make_error(fmt::format("a DMA-BUF frame whose plane {} has no descriptor", i));
        auto const& names = plane_attributes[i];
        attributes.insert(attributes.end(), { names.fd, plane.fd.get(), names.offset, static_cast<int32_t>(plane.offset), names.pitch, static_cast<int32_t>(plane.stride) });
        if (with_modifier)
            attributes.insert(attributes.end(), { names.modifier_low, static_cast<int32_t>(frame.modifier & 0xffffffffu), names.modifier_high,
                static_cast<int32_t>(frame.modifier >> 32) });
    }
    attributes.push_back(EGL_NONE);
    return attributes;
}

DmaBufFrames::DmaBufFrames(std::function<void()> wake)
    : m_wake(std::move(wake))
{
}

void DmaBufFrames::set_ability(ImportAbility ability)
{
    std::lock_guard lock(m_mutex);
    m_formats = std::move(ability.formats);
}

std::vector<DmaBufFormat> DmaBufFrames::formats() const
{
    std::lock_guard lock(m_mutex);
    return m_formats;
}

void DmaBufFrames::publish(DmaBufFrame frame)
{
    // The frame it replaces closes outside the lock.
    DmaBufFrame replaced;
    {
        std::lock_guard lock(m_mutex);
        auto [at, added] = m_waiting.try_emplace(frame.id);
        replaced = std::exchange(at->second, std::move(frame));
    }
    m_wake();
}

void DmaBufFrames::forget(uint32_t id)
{
    std::optional<DmaBufFrame> gone;
    std::lock_guard lock(m_mutex);
    if (auto at = m_waiting.find(id); at != m_waiting.end()) {
        gone = std::move(at->second);
        m_waiting.erase(at);
    }
}

std::vector<DmaBufFrame> DmaBufFrames::take()
{
    std::vector<DmaBufFrame> frames;
    std::lock_guard lock(m_mutex);
    for (auto& [id, frame] : m_waiting)
        frames.push_back(std::move(frame));
    m_waiting.clear();
    return frames;
}

}
