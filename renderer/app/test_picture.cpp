#include <app/test_picture.hpp>

#include <cairo.h>
#include <pango/pangocairo.h>

#include <fmt/format.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace zo::renderer {

namespace {

// The functions of Cairo, Pango and GObject the pictures use, looked up once. The headers give
// each its type, so a call through the table is checked as a direct call would be.
struct TextDrawing {
#define ZO_TEXT_FUNCTIONS(F)                                                                                                                         \
    F(cairo_image_surface_create)                                                                                                                    \
    F(cairo_create)                                                                                                                                  \
    F(cairo_destroy)                                                                                                                                 \
    F(cairo_set_source_rgb)                                                                                                                          \
    F(cairo_set_source_rgba)                                                                                                                         \
    F(cairo_set_source)                                                                                                                              \
    F(cairo_rectangle)                                                                                                                               \
    F(cairo_fill)                                                                                                                                    \
    F(cairo_paint)                                                                                                                                   \
    F(cairo_move_to)                                                                                                                                 \
    F(cairo_pattern_create_linear)                                                                                                                   \
    F(cairo_pattern_add_color_stop_rgb)                                                                                                              \
    F(cairo_pattern_destroy)                                                                                                                         \
    F(cairo_surface_flush)                                                                                                                           \
    F(cairo_surface_destroy)                                                                                                                         \
    F(cairo_image_surface_get_data)                                                                                                                  \
    F(cairo_image_surface_get_stride)                                                                                                                \
    F(pango_cairo_create_layout)                                                                                                                     \
    F(pango_cairo_show_layout)                                                                                                                       \
    F(pango_font_description_from_string)                                                                                                            \
    F(pango_font_description_free)                                                                                                                   \
    F(pango_layout_set_font_description)                                                                                                             \
    F(pango_layout_set_alignment)                                                                                                                    \
    F(pango_layout_set_width)                                                                                                                        \
    F(pango_layout_set_text)                                                                                                                         \
    F(pango_layout_get_pixel_size)                                                                                                                   \
    F(g_object_unref)
#define ZO_TEXT_MEMBER(name) decltype(&::name) name { nullptr };
    ZO_TEXT_FUNCTIONS(ZO_TEXT_MEMBER)
#undef ZO_TEXT_MEMBER
};

std::atomic<bool> loaded { false };

// The libraries stay loaded for the life of the process once found.
zo::Result<TextDrawing const*> text_drawing()
{
    static std::once_flag once;
    static TextDrawing table;
    static std::string failure;
    std::call_once(once, [] {
        void* handles[3] {};
        char const* const names[] = { "libpangocairo-1.0.so.0", "libcairo.so.2", "libgobject-2.0.so.0" };
        for (std::size_t i = 0; i < std::size(names); ++i) {
            handles[i] = ::dlopen(names[i], RTLD_NOW | RTLD_LOCAL);
            if (!handles[i]) {
                failure = fmt::format("test pictures: {} cannot be loaded: {}", names[i], ::dlerror());
                return;
            }
        }
        auto const find = [&](char const* name) -> void* {
            for (void* handle : handles) {
                if (void* found = ::dlsym(handle, name))
                    return found;
            }
            if (failure.empty())
                failure = fmt::format("test pictures: the text libraries have no {}", name);
            return nullptr;
        };
#define ZO_TEXT_LOOKUP(name) table.name = reinterpret_cast<decltype(&::name)>(find(#name));
        ZO_TEXT_FUNCTIONS(ZO_TEXT_LOOKUP)
#undef ZO_TEXT_LOOKUP
        loaded = failure.empty();
    });
    if (!failure.empty())
        return zo::make_error(failure);
    return &table;
}
#undef ZO_TEXT_FUNCTIONS

// A layout of `text` centred across `width`, in `font`, for drawing with cairo.
PangoLayout* centred_layout(TextDrawing const& t, cairo_t* cairo, std::string const& font, int width, std::string_view text)
{
    PangoLayout* layout = t.pango_cairo_create_layout(cairo);
    PangoFontDescription* description = t.pango_font_description_from_string(font.c_str());
    t.pango_layout_set_font_description(layout, description);
    t.pango_font_description_free(description);
    t.pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    t.pango_layout_set_width(layout, width * PANGO_SCALE);
    t.pango_layout_set_text(layout, std::string(text).c_str(), -1);
    return layout;
}

// The surface's pixels, rows without padding; the surface is freed.
std::vector<uint8_t> pixels_of(TextDrawing const& t, cairo_surface_t* surface, int width, int height)
{
    t.cairo_surface_flush(surface);
    std::vector<uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    auto const* data = t.cairo_image_surface_get_data(surface);
    int const stride = t.cairo_image_surface_get_stride(surface);
    for (int row = 0; row < height; ++row)
        std::memcpy(pixels.data() + static_cast<std::size_t>(row) * width * 4, data + static_cast<std::size_t>(row) * stride, static_cast<std::size_t>(width) * 4);
    t.cairo_surface_destroy(surface);
    return pixels;
}

}

bool text_drawing_loaded() { return loaded; }

zo::Result<std::vector<uint8_t>> test_picture(Size size, std::string_view name)
{
    auto const table = text_drawing();
    if (!table)
        return table.error();
    TextDrawing const& t = **table;
    int const width = static_cast<int>(std::max<uint32_t>(size.width, 1));
    int const height = static_cast<int>(std::max<uint32_t>(size.height, 1));
    cairo_surface_t* surface = t.cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cairo = t.cairo_create(surface);

    // Colour bars above a grey ramp: the picture's orientation and scaling show at a glance.
    static constexpr double bars[][3] = { { 0.75, 0.75, 0.75 }, { 0.75, 0.75, 0 }, { 0, 0.75, 0.75 }, { 0, 0.75, 0 }, { 0.75, 0, 0.75 },
        { 0.75, 0, 0 }, { 0, 0, 0.75 } };
    double const bar = static_cast<double>(width) / std::size(bars);
    for (std::size_t i = 0; i < std::size(bars); ++i) {
        t.cairo_set_source_rgb(cairo, bars[i][0], bars[i][1], bars[i][2]);
        t.cairo_rectangle(cairo, bar * static_cast<double>(i), 0, bar + 1, height * 0.7);
        t.cairo_fill(cairo);
    }
    cairo_pattern_t* ramp = t.cairo_pattern_create_linear(0, 0, width, 0);
    t.cairo_pattern_add_color_stop_rgb(ramp, 0, 0, 0, 0);
    t.cairo_pattern_add_color_stop_rgb(ramp, 1, 1, 1, 1);
    t.cairo_set_source(cairo, ramp);
    t.cairo_rectangle(cairo, 0, height * 0.7, width, height * 0.3);
    t.cairo_fill(cairo);
    t.cairo_pattern_destroy(ramp);

    PangoLayout* layout = centred_layout(t, cairo, fmt::format("Sans Bold {}px", std::max(height / 12, 8)), width, fmt::format("{}\nsimulated", name));
    int text_width = 0;
    int text_height = 0;
    t.pango_layout_get_pixel_size(layout, &text_width, &text_height);
    double const top = (height * 0.7 - text_height) / 2;
    t.cairo_set_source_rgba(cairo, 0, 0, 0, 0.6);
    t.cairo_rectangle(cairo, 0, top - height * 0.02, width, text_height + height * 0.04);
    t.cairo_fill(cairo);
    t.cairo_set_source_rgb(cairo, 1, 1, 1);
    t.cairo_move_to(cairo, 0, top);
    t.pango_cairo_show_layout(cairo, layout);
    t.g_object_unref(layout);
    t.cairo_destroy(cairo);

    return pixels_of(t, surface, width, height);
}

zo::Result<std::vector<uint8_t>> label_picture(Size size, std::string_view text)
{
    auto const table = text_drawing();
    if (!table)
        return table.error();
    TextDrawing const& t = **table;
    int const width = static_cast<int>(std::max<uint32_t>(size.width, 1));
    int const height = static_cast<int>(std::max<uint32_t>(size.height, 1));
    cairo_surface_t* surface = t.cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cairo = t.cairo_create(surface);
    t.cairo_set_source_rgb(cairo, 0.1, 0.1, 0.12);
    t.cairo_paint(cairo);
    PangoLayout* layout = centred_layout(t, cairo, fmt::format("Sans {}px", std::max(height / 2, 8)), width, text);
    int text_width = 0;
    int text_height = 0;
    t.pango_layout_get_pixel_size(layout, &text_width, &text_height);
    t.cairo_set_source_rgb(cairo, 1, 1, 1);
    t.cairo_move_to(cairo, 0, (height - text_height) / 2.0);
    t.pango_cairo_show_layout(cairo, layout);
    t.g_object_unref(layout);
    t.cairo_destroy(cairo);
    return pixels_of(t, surface, width, height);
}

}
