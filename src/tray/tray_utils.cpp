#include <tray/tray_utils.hpp>

#include <displays/monitor_utils.hpp>

#include <common_zox/rendering_window.hpp>

#include <ui/scope.hpp>
#include <zo/log.hpp>

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace zelo_orbyx::tray {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::utils::tray_utils";

bool has_png_extension(const std::filesystem::path& path)
{
    auto extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".png";
}

}

zo::Result<RgbaImage> decode_png_rgba(const std::filesystem::path& path)
{
    if (!has_png_extension(path))
        return zo::make_error("not a .png file: " + path.string());

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return zo::make_error(std::string("cannot read ") + path.string() + ": " + image.message);

    image.format = PNG_FORMAT_RGBA;
    RgbaImage decoded;
    decoded.width = image.width;
    decoded.height = image.height;
    decoded.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return zo::make_error("cannot decode " + path.string() + ": " + message);
    }
    return decoded;
}

int32_t WindowPlacement::rounded_x() const { return displays::round_to_i32(x); }
int32_t WindowPlacement::rounded_y() const { return displays::round_to_i32(y); }

WindowPlacement tray_window_position(double click_x, double click_y, uint32_t window_width, uint32_t window_height, const MonitorBounds& area)
{
    double const w = window_width;
    double const h = window_height;
    double const mx = area.x;
    double const my = area.y;
    double const mw = area.width;
    double const mh = area.height;

    WindowPlacement placement { click_x - w * 0.5, click_y - h * 0.5 };
    if (mw - (click_x - mx) < w)
        placement.x = mx + mw - w;
    if (mh - (click_y - my) < h)
        placement.y = my + mh - h;
    // The left and top edges are applied last: a window that does not fit keeps its title bar on
    // the screen, where the user can still take hold of it.
    placement.x = std::max(std::min(placement.x, mx + mw - w), mx);
    placement.y = std::max(std::min(placement.y, my + mh - h), my);
    return placement;
}

namespace {

// The work area where it lies on the monitor; the monitor itself when the window system gave none
// or one elsewhere (a stale answer after the monitors changed).
MonitorBounds placement_area(MonitorBounds const& monitor, std::optional<MonitorBounds> const& work_area)
{
    if (!work_area)
        return monitor;
    int64_t const left = std::max<int64_t>(monitor.x, work_area->x);
    int64_t const top = std::max<int64_t>(monitor.y, work_area->y);
    int64_t const right = std::min<int64_t>(int64_t(monitor.x) + monitor.width, int64_t(work_area->x) + work_area->width);
    int64_t const bottom = std::min<int64_t>(int64_t(monitor.y) + monitor.height, int64_t(work_area->y) + work_area->height);
    if (right <= left || bottom <= top)
        return monitor;
    return { static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<uint32_t>(right - left), static_cast<uint32_t>(bottom - top) };
}

}

PhysicalSize physical_window_size(const TrayWindow::Frame& frame)
{
    auto scale = std::isfinite(frame.scale_factor) && frame.scale_factor > 0 ? frame.scale_factor : 1.0;
    return { displays::round_to_u32(frame.width * scale), displays::round_to_u32(frame.height * scale) };
}

void setup_tray(platform::Tray& tray, const std::string& icon_path)
{
    zo::log::info(log_target, "Icon Path: {:?}", icon_path);
    auto image = decode_png_rgba(icon_path);
    if (!image)
        zo::ui::fatal("Failed to open icon path");

    zo::log::info(log_target, "Setting up tray");
    auto created = tray.create_icon({ image->width, image->height, std::move(image->pixels) });
    if (!created)
        zo::ui::fatal("Failed to open icon");
}

void on_tray_icon_event(const platform::TrayEvent& event, TrayWindow& window, const MonitorAtPoint& monitor_at)
{
    if (event.kind != platform::TrayEventKind::Click)
        return;
    auto size = physical_window_size(window.outer_frame());
    auto monitor = monitor_at(event.x, event.y);
    if (!monitor) {
        zo::log::info(log_target, "No monitor found for tray icon position");
        return;
    }
    auto const area = placement_area(*monitor, window.work_area_at(event.x, event.y));
    auto placement = tray_window_position(event.x, event.y, size.width, size.height, area);
    zo::log::info(log_target, "New Position: WindowPlacement {{ x: {}, y: {} }}", common_zox::debug_number(placement.x), common_zox::debug_number(placement.y));
    window.move_outer_to(placement.rounded_x(), placement.rounded_y());
}

}
