#include <app/test_picture.hpp>

#include <cairo.h>
#include <pango/pangocairo.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace zo::renderer {

namespace {

// A layout of `text` centred across `width`, in `font`, for drawing with cairo.
PangoLayout* centred_layout(cairo_t* cairo, std::string const& font, int width, std::string_view text)
{
    PangoLayout* layout = pango_cairo_create_layout(cairo);
    PangoFontDescription* description = pango_font_description_from_string(font.c_str());
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    pango_layout_set_width(layout, width * PANGO_SCALE);
    pango_layout_set_text(layout, std::string(text).c_str(), -1);
    return layout;
}

// The surface's pixels, rows without padding; the surface is freed.
std::vector<uint8_t> pixels_of(cairo_surface_t* surface, int width, int height)
{
    cairo_surface_flush(surface);
    std::vector<uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    auto const* data = cairo_image_surface_get_data(surface);
    int const stride = cairo_image_surface_get_stride(surface);
    for (int row = 0; row < height; ++row)
        std::memcpy(pixels.data() + static_cast<std::size_t>(row) * width * 4, data + static_cast<std::size_t>(row) * stride, static_cast<std::size_t>(width) * 4);
    cairo_surface_destroy(surface);
    return pixels;
}

}

std::vector<uint8_t> test_picture(Size size, std::string_view name)
{
    int const width = static_cast<int>(std::max<uint32_t>(size.width, 1));
    int const height = static_cast<int>(std::max<uint32_t>(size.height, 1));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cairo = cairo_create(surface);

    // Colour bars above a grey ramp: the picture's orientation and scaling show at a glance.
    static constexpr double bars[][3] = { { 0.75, 0.75, 0.75 }, { 0.75, 0.75, 0 }, { 0, 0.75, 0.75 }, { 0, 0.75, 0 }, { 0.75, 0, 0.75 },
        { 0.75, 0, 0 }, { 0, 0, 0.75 } };
    double const bar = static_cast<double>(width) / std::size(bars);
    for (std::size_t i = 0; i < std::size(bars); ++i) {
        cairo_set_source_rgb(cairo, bars[i][0], bars[i][1], bars[i][2]);
        cairo_rectangle(cairo, bar * static_cast<double>(i), 0, bar + 1, height * 0.7);
        cairo_fill(cairo);
    }
    cairo_pattern_t* ramp = cairo_pattern_create_linear(0, 0, width, 0);
    cairo_pattern_add_color_stop_rgb(ramp, 0, 0, 0, 0);
    cairo_pattern_add_color_stop_rgb(ramp, 1, 1, 1, 1);
    cairo_set_source(cairo, ramp);
    cairo_rectangle(cairo, 0, height * 0.7, width, height * 0.3);
    cairo_fill(cairo);
    cairo_pattern_destroy(ramp);

    PangoLayout* layout = centred_layout(cairo, fmt::format("Sans Bold {}px", std::max(height / 12, 8)), width, fmt::format("{}\nsimulated", name));
    int text_width = 0;
    int text_height = 0;
    pango_layout_get_pixel_size(layout, &text_width, &text_height);
    double const top = (height * 0.7 - text_height) / 2;
    cairo_set_source_rgba(cairo, 0, 0, 0, 0.6);
    cairo_rectangle(cairo, 0, top - height * 0.02, width, text_height + height * 0.04);
    cairo_fill(cairo);
    cairo_set_source_rgb(cairo, 1, 1, 1);
    cairo_move_to(cairo, 0, top);
    pango_cairo_show_layout(cairo, layout);
    g_object_unref(layout);
    cairo_destroy(cairo);

    return pixels_of(surface, width, height);
}

std::vector<uint8_t> label_picture(Size size, std::string_view text)
{
    int const width = static_cast<int>(std::max<uint32_t>(size.width, 1));
    int const height = static_cast<int>(std::max<uint32_t>(size.height, 1));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cairo = cairo_create(surface);
    cairo_set_source_rgb(cairo, 0.1, 0.1, 0.12);
    cairo_paint(cairo);
    PangoLayout* layout = centred_layout(cairo, fmt::format("Sans {}px", std::max(height / 2, 8)), width, text);
    int text_width = 0;
    int text_height = 0;
    pango_layout_get_pixel_size(layout, &text_width, &text_height);
    cairo_set_source_rgb(cairo, 1, 1, 1);
    cairo_move_to(cairo, 0, (height - text_height) / 2.0);
    pango_cairo_show_layout(cairo, layout);
    g_object_unref(layout);
    cairo_destroy(cairo);
    return pixels_of(surface, width, height);
}

}
