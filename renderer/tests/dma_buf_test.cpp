#include <app/dma_buf.hpp>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include <fcntl.h>
#include <sys/eventfd.h>

namespace zo::renderer {
namespace {

constexpr uint64_t tiled = 0x0100000000000002ULL;
constexpr uint64_t compressed = 0x0100000000000004ULL;
constexpr uint64_t linear = 0;

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(DmaBufImport, what_is_offered_follows_the_extensions_and_the_modifiers_egl_lists)
{
    std::string const base = "EGL_KHR_image_base EGL_EXT_image_dma_buf_import";
    std::string const with_modifiers = base + " EGL_EXT_image_dma_buf_import_modifiers";
    using Answers = std::map<uint32_t, std::optional<std::vector<QueriedModifier>>>;
    struct {
        char const* name;
        std::string egl;
        std::string gl;
        Answers answers;
        std::vector<DmaBufFormat> offered;
        bool explicit_modifiers;
        char const* reason_names;
    } const cases[] = {
        { "llvmpipe without any import", "EGL_KHR_image_base EGL_MESA_drm_image", "GL_OES_EGL_image", {}, {}, false, "EGL_EXT_image_dma_buf_import" },
        { "the modifiers' name alone is not the import", "EGL_KHR_image_base EGL_EXT_image_dma_buf_import_modifiers", "GL_OES_EGL_image", {}, {}, false,
            "EGL_EXT_image_dma_buf_import" },
        { "no EGLImage base", "EGL_EXT_image_dma_buf_import", "GL_OES_EGL_image", {}, {}, false, "EGL_KHR_image_base" },
        { "GLES cannot bind an EGLImage", base, "GL_OES_EGL_image_external GL_EXT_texture_format_BGRA8888", {}, {}, false, "GL_OES_EGL_image" },
        { "import without modifiers takes the driver's layout", base, "GL_OES_EGL_image",
            {}, { { drm_format_xrgb8888, { drm_modifier_implicit } }, { drm_format_argb8888, { drm_modifier_implicit } } }, false, "driver's own layout" },
        { "listed layouts, external-only ones left out", with_modifiers, "GL_EXT_foo GL_OES_EGL_image",
            { { drm_format_xrgb8888, std::vector<QueriedModifier> { { linear, false }, { compressed, true }, { tiled, false } } },
                { drm_format_argb8888, std::vector<QueriedModifier> {} } },
            { { drm_format_xrgb8888, { linear, tiled } }, { drm_format_argb8888, { drm_modifier_implicit } } }, true, "XRGB8888 in 2 layouts" },
        { "a failed query falls back to the driver's layout", with_modifiers, "GL_OES_EGL_image",
            { { drm_format_xrgb8888, std::nullopt }, { drm_format_argb8888, std::vector<QueriedModifier> { { tiled, false } } } },
            { { drm_format_xrgb8888, { drm_modifier_implicit } }, { drm_format_argb8888, { tiled } } }, true, "ARGB8888 in 1 layouts" },
        { "only external textures: nothing a panel samples", with_modifiers, "GL_OES_EGL_image",
            { { drm_format_xrgb8888, std::vector<QueriedModifier> { { tiled, true } } }, { drm_format_argb8888, std::vector<QueriedModifier> { { linear, true } } } },
            {}, true, "only as external textures" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        int queries = 0;
        auto const ability = choose_import(c.egl, c.gl, [&](uint32_t format) -> std::optional<std::vector<QueriedModifier>> {
            ++queries;
            auto const found = c.answers.find(format);
            return found == c.answers.end() ? std::nullopt : found->second;
        });
        EXPECT_EQ(ability.formats, c.offered);
        EXPECT_EQ(ability.explicit_modifiers, c.explicit_modifiers);
        EXPECT_NE(ability.reason.find(c.reason_names), std::string::npos) << ability.reason;
        if (!c.explicit_modifiers) {
            EXPECT_EQ(queries, 0) << "EGL without the modifiers' extension has no query to ask";
        }
    }
}

DmaBufFrame frame_of(std::vector<int> fds, uint64_t modifier)
{
    DmaBufFrame frame { 7, { 64, 32 }, drm_format_xrgb8888, modifier, {}, {} };
    uint32_t offset = 0;
    for (int fd : fds) {
        frame.planes.push_back({ OwnedFd(::dup(fd)), offset, 256 });
        offset += 4096;
    }
    return frame;
}

TEST(DmaBufImport, image_attributes_name_each_plane_and_split_the_modifier)
{
    int const fd = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto one_plane = frame_of({ fd }, drm_modifier_implicit);
    auto const implicit = image_attributes(one_plane, true);
    ASSERT_TRUE(implicit) << implicit.error().message;
    int const plane_fd = one_plane.planes[0].fd.get();
    EXPECT_EQ(*implicit, (std::vector<int32_t> { EGL_WIDTH, 64, EGL_HEIGHT, 32, EGL_LINUX_DRM_FOURCC_EXT, static_cast<int32_t>(drm_format_xrgb8888),
                             EGL_DMA_BUF_PLANE0_FD_EXT, plane_fd, EGL_DMA_BUF_PLANE0_OFFSET_EXT, 0, EGL_DMA_BUF_PLANE0_PITCH_EXT, 256, EGL_NONE }))
        << "the driver's own layout is told to EGL by saying none";

    auto two_planes = frame_of({ fd, fd }, tiled);
    auto const explicit_list = image_attributes(two_planes, true);
    ASSERT_TRUE(explicit_list) << explicit_list.error().message;
    EXPECT_EQ(*explicit_list,
        (std::vector<int32_t> { EGL_WIDTH, 64, EGL_HEIGHT, 32, EGL_LINUX_DRM_FOURCC_EXT, static_cast<int32_t>(drm_format_xrgb8888), EGL_DMA_BUF_PLANE0_FD_EXT,
            two_planes.planes[0].fd.get(), EGL_DMA_BUF_PLANE0_OFFSET_EXT, 0, EGL_DMA_BUF_PLANE0_PITCH_EXT, 256, EGL_DMA_BUF_PLANE0_MODIFIER_LO_EXT, 2,
            EGL_DMA_BUF_PLANE0_MODIFIER_HI_EXT, 0x01000000, EGL_DMA_BUF_PLANE1_FD_EXT, two_planes.planes[1].fd.get(), EGL_DMA_BUF_PLANE1_OFFSET_EXT, 4096,
            EGL_DMA_BUF_PLANE1_PITCH_EXT, 256, EGL_DMA_BUF_PLANE1_MODIFIER_LO_EXT, 2, EGL_DMA_BUF_PLANE1_MODIFIER_HI_EXT, 0x01000000, EGL_NONE }));

    auto four_planes = frame_of({ fd, fd, fd, fd }, linear);
    auto const fourth = image_attributes(four_planes, true);
    ASSERT_TRUE(fourth) << fourth.error().message;
    EXPECT_NE(std::find(fourth->begin(), fourth->end(), EGL_DMA_BUF_PLANE3_FD_EXT), fourth->end());
    EXPECT_NE(std::find(fourth->begin(), fourth->end(), EGL_DMA_BUF_PLANE0_MODIFIER_LO_EXT), fourth->end()) << "linear is a layout of its own, not none";

    struct {
        char const* name;
        DmaBufFrame frame;
        bool explicit_modifiers;
    } refused[] = {
        { "no plane", frame_of({}, drm_modifier_implicit), true },
        { "five planes", frame_of({ fd, fd, fd, fd, fd }, linear), true },
        { "a fourth plane without the modifiers' extension", frame_of({ fd, fd, fd, fd }, drm_modifier_implicit), false },
        { "linear without the modifiers' extension", frame_of({ fd }, linear), false },
        { "no size", frame_of({ fd }, drm_modifier_implicit), true },
        { "a plane without a descriptor", frame_of({ fd }, drm_modifier_implicit), true },
    };
    refused[4].frame.size = {};
    refused[5].frame.planes[0].fd = OwnedFd();
    for (auto const& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(image_attributes(c.frame, c.explicit_modifiers));
    }
    ::close(fd);
}

TEST(DmaBufFrames, keeps_only_the_newest_frame_of_each_desktop_and_closes_the_rest_at_once)
{
    int wakes = 0;
    DmaBufFrames frames([&] { ++wakes; });
    EXPECT_TRUE(frames.formats().empty()) << "nothing is offered before the drawing thread says what it imports";
    frames.set_ability({ { { drm_format_xrgb8888, { linear } } }, true, "" });
    EXPECT_EQ(frames.formats(), (std::vector<DmaBufFormat> { { drm_format_xrgb8888, { linear } } }));

    int const source = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(source, 0);
    auto older = frame_of({ source }, linear);
    int const older_fd = older.planes[0].fd.get();
    frames.publish(std::move(older));
    auto newer = frame_of({ source }, tiled);
    int const newer_fd = newer.planes[0].fd.get();
    frames.publish(std::move(newer));
    EXPECT_FALSE(is_open(older_fd)) << "a frame replaced before it was taken keeps the producer's buffer";
    auto other = frame_of({ source }, linear);
    other.id = 8;
    int const other_fd = other.planes[0].fd.get();
    frames.publish(std::move(other));
    EXPECT_EQ(wakes, 3);

    frames.forget(8);
    EXPECT_FALSE(is_open(other_fd)) << "a forgotten desktop's frame is let go";
    auto taken = frames.take();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].modifier, tiled);
    EXPECT_EQ(taken[0].planes[0].fd.get(), newer_fd);
    EXPECT_TRUE(is_open(newer_fd)) << "the taker owns the descriptor now";
    EXPECT_TRUE(frames.take().empty());
    taken.clear();
    EXPECT_FALSE(is_open(newer_fd));
    ::close(source);
}

}
}
