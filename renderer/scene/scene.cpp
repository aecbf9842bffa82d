#include <scene/scene.hpp>

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zo::renderer {

namespace {

// The lines of a desktop at scale factor 1 that a panel of `panel_height` shows.
constexpr double reference_lines = 1080;
// Between neighbouring panels, as a share of the reference panel height: enough to tell the
// desktops apart, small enough that a row still reads as one wall.
constexpr double gap_share = 0.02;
constexpr double max_pitch = 80 * std::numbers::pi / 180;

double scale_of(common_zox::RenderingWindow const& desktop)
{
    return std::isfinite(desktop.scale_factor) && desktop.scale_factor > 0 ? desktop.scale_factor : 1.0;
}

// Flat when the curvature is too small for a cylinder of finite size.
bool flat(WallSettings const& settings) { return !(settings.curvature > 1e-6); }

double radius_of(WallSettings const& settings) { return settings.distance / settings.curvature; }

}

Wall lay_out(std::vector<common_zox::RenderingWindow> const& desktops, WallSettings const& settings)
{
    Wall wall { settings, {} };
    if (desktops.empty())
        return wall;
    double const metres_per_line = settings.panel_height / reference_lines;
    double const gap = settings.panel_height * gap_share;

    std::vector<std::size_t> order(desktops.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::pair(desktops[a].y, desktops[a].x) < std::pair(desktops[b].y, desktops[b].x);
    });

    // A desktop that starts below every desktop of the current row starts the next row.
    std::vector<std::vector<std::size_t>> rows;
    int64_t row_bottom = 0;
    for (std::size_t i : order) {
        auto const& desktop = desktops[i];
        if (rows.empty() || desktop.y >= row_bottom) {
            rows.emplace_back();
            row_bottom = desktop.y;
        }
        rows.back().push_back(i);
        row_bottom = std::max(row_bottom, static_cast<int64_t>(desktop.y) + desktop.height);
    }

    int32_t const leftmost = std::min_element(desktops.begin(), desktops.end(), [](auto const& a, auto const& b) { return a.x < b.x; })->x;
    std::vector<PanelPlace> places(desktops.size());
    double row_top = 0;
    for (auto& row : rows) {
        std::stable_sort(row.begin(), row.end(), [&](std::size_t a, std::size_t b) { return desktops[a].x < desktops[b].x; });
        int32_t const row_y = desktops[row.front()].y;
        double u = (desktops[row.front()].x - leftmost) / scale_of(desktops[row.front()]) * metres_per_line;
        double row_height = 0;
        for (std::size_t i : row) {
            auto const& desktop = desktops[i];
            double const scale = scale_of(desktop);
            double const drop = (desktop.y - row_y) / scale * metres_per_line;
            PanelPlace& place = places[i];
            place.id = desktop.id;
            place.left = u;
            place.top = row_top - drop;
            place.width = desktop.width / scale * metres_per_line;
            place.height = desktop.height / scale * metres_per_line;
            u += place.width + gap;
            row_height = std::max(row_height, drop + place.height);
        }
        row_top -= row_height + gap;
    }

    auto const primary = std::find_if(desktops.begin(), desktops.end(), [](auto const& desktop) { return desktop.is_primary; });
    PanelPlace const centre = places[primary == desktops.end() ? 0 : static_cast<std::size_t>(primary - desktops.begin())];
    double const shift_u = centre.centre_u();
    double const shift_v = centre.centre_v();
    for (auto& place : places) {
        place.left -= shift_u;
        place.top -= shift_v;
    }
    wall.panels = std::move(places);
    return wall;
}

glm::dvec3 wall_point(WallSettings const& settings, double u, double v)
{
    if (flat(settings))
        return { u, v, -settings.distance };
    double const radius = radius_of(settings);
    double const angle = u / radius;
    double const centre_z = radius - settings.distance;
    return { radius * std::sin(angle), v, centre_z - radius * std::cos(angle) };
}

glm::dvec3 direction_of(View view)
{
    return { std::sin(view.yaw) * std::cos(view.pitch), std::sin(view.pitch), -std::cos(view.yaw) * std::cos(view.pitch) };
}

View turned(View view, double yaw_by, double pitch_by)
{
    double yaw = std::remainder(view.yaw + yaw_by, 2 * std::numbers::pi);
    return { yaw, std::clamp(view.pitch + pitch_by, -max_pitch, max_pitch) };
}

glm::mat4 view_projection(View view, double vertical_fov, double aspect)
{
    glm::dvec3 const eye(0);
    glm::dmat4 const look = glm::lookAt(eye, direction_of(view), glm::dvec3(0, 1, 0));
    glm::dmat4 const projection = glm::perspective(vertical_fov, aspect, 0.05, 100.0);
    return glm::mat4(projection * look);
}

View view_of(glm::dquat orientation)
{
    glm::dvec3 const forward = orientation * glm::dvec3(0, 0, -1);
    return { std::atan2(forward.x, -forward.z), std::asin(std::clamp(forward.y, -1.0, 1.0)) };
}

glm::dquat orientation_of(View view)
{
    return glm::angleAxis(-view.yaw, glm::dvec3(0, 1, 0)) * glm::angleAxis(view.pitch, glm::dvec3(1, 0, 0));
}

glm::mat4 view_projection(glm::dquat orientation, double vertical_fov, double aspect, double eye_offset)
{
    glm::dmat4 look = glm::mat4_cast(glm::conjugate(glm::normalize(orientation)));
    look = glm::translate(glm::dmat4(1), glm::dvec3(-eye_offset, 0, 0)) * look;
    glm::dmat4 const projection = glm::perspective(vertical_fov, aspect, 0.05, 100.0);
    return glm::mat4(projection * look);
}

namespace {

// The heading of an orientation: its turn about the world's up, counterclockwise seen from above.
double heading_of(glm::dquat orientation)
{
    glm::dvec3 const forward = orientation * glm::dvec3(0, 0, -1);
    return std::atan2(-forward.x, -forward.z);
}

constexpr double follow_time_constant = 3.0;

}

void WallAnchor::recenter(glm::dquat head) { m_heading = heading_of(head); }

void WallAnchor::follow(glm::dquat head, double seconds)
{
    double const behind = std::remainder(heading_of(head) - m_heading, 2 * std::numbers::pi);
    m_heading += behind * std::min(1.0, std::max(seconds, 0.0) / follow_time_constant);
}

double WallAnchor::lag(glm::dquat head) const { return std::abs(std::remainder(heading_of(head) - m_heading, 2 * std::numbers::pi)); }

glm::dquat WallAnchor::relative(glm::dquat head) const { return glm::angleAxis(-m_heading, glm::dvec3(0, 1, 0)) * head; }

std::optional<PanelHit> panel_hit(Wall const& wall, glm::dvec3 direction)
{
    auto const& settings = wall.settings;
    double u = 0;
    double v = 0;
    if (flat(settings)) {
        if (direction.z >= -1e-9)
            return std::nullopt;
        double const t = -settings.distance / direction.z;
        u = direction.x * t;
        v = direction.y * t;
    } else {
        // The eyes are inside the cylinder, so the ray leaves it exactly once.
        double const radius = radius_of(settings);
        double const centre_z = radius - settings.distance;
        double const a = direction.x * direction.x + direction.z * direction.z;
        if (a < 1e-12)
            return std::nullopt;
        double const b = direction.z * centre_z;
        double const c = centre_z * centre_z - radius * radius;
        double const t = (b + std::sqrt(b * b - a * c)) / a;
        glm::dvec3 const point = direction * t;
        u = std::atan2(point.x, centre_z - point.z) * radius;
        v = point.y;
    }
    for (std::size_t i = 0; i < wall.panels.size(); ++i) {
        auto const& place = wall.panels[i];
        if (u >= place.left && u <= place.left + place.width && v <= place.top && v >= place.top - place.height)
            return PanelHit { i, (u - place.left) / place.width, (place.top - v) / place.height };
    }
    return std::nullopt;
}

std::optional<std::size_t> panel_in_view(Wall const& wall, View view)
{
    auto const direction = direction_of(view);
    if (auto hit = panel_hit(wall, direction))
        return hit->index;
    std::optional<std::size_t> nearest;
    double best = -2;
    for (std::size_t i = 0; i < wall.panels.size(); ++i) {
        auto const& place = wall.panels[i];
        double const closeness = glm::dot(glm::normalize(wall_point(wall.settings, place.centre_u(), place.centre_v())), direction);
        if (closeness > best) {
            best = closeness;
            nearest = i;
        }
    }
    return nearest;
}

std::vector<Vertex> panel_strip(WallSettings const& settings, PanelPlace const& place, double x0, double y0, double x1, double y1)
{
    // Each column is a chord of the cylinder, at most `chord_depth` of the viewing distance inside
    // it (r (1 - cos a) for half a column's angle a): within half a pixel of the glasses' display at
    // a panel's top and bottom edges. No more columns than that, for a software rasteriser pays for
    // every triangle's edges across its tiles. A flat wall needs one.
    constexpr double chord_depth = 8e-4;
    double const span = (x1 - x0) * place.width;
    double const column_angle = 2 * std::sqrt(2 * chord_depth * settings.curvature);
    int const columns = flat(settings) ? 1 : std::clamp(static_cast<int>(std::ceil(span / radius_of(settings) / column_angle)), 1, 256);
    std::vector<Vertex> strip;
    strip.reserve(static_cast<std::size_t>(columns + 1) * 2);
    double const v_top = place.top - y0 * place.height;
    double const v_bottom = place.top - y1 * place.height;
    for (int column = 0; column <= columns; ++column) {
        double const s = static_cast<double>(column) / columns;
        double const u = place.left + (x0 + (x1 - x0) * s) * place.width;
        auto const top = wall_point(settings, u, v_top);
        auto const bottom = wall_point(settings, u, v_bottom);
        auto const fs = static_cast<float>(s);
        strip.push_back({ static_cast<float>(top.x), static_cast<float>(top.y), static_cast<float>(top.z), fs, 0 });
        strip.push_back({ static_cast<float>(bottom.x), static_cast<float>(bottom.y), static_cast<float>(bottom.z), fs, 1 });
    }
    return strip;
}

}
