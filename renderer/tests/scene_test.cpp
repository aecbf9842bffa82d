#include <scene/desktops.hpp>
#include <scene/scene.hpp>

#include <gtest/gtest.h>

#include <glm/glm.hpp>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace zo::renderer {
namespace {

common_zox::RenderingWindow desktop(uint32_t id, int32_t x, int32_t y, uint32_t width, uint32_t height, double scale = 1, bool primary = false)
{
    common_zox::RenderingWindow record;
    record.id = id;
    record.name = "Display " + std::to_string(id);
    record.x = x;
    record.y = y;
    record.width = width;
    record.height = height;
    record.scale_factor = scale;
    record.is_primary = primary;
    return record;
}

// With the default 0.8 m per 1080 lines, a 1080p desktop is 1.42 m by 0.8 m and panels keep 0.016 m apart.
constexpr double h = 0.8;
constexpr double w = h * 16 / 9;
constexpr double gap = 0.016;

TEST(WallLayout, keeps_the_systems_arrangement_with_the_primary_desktop_ahead)
{
    struct Case {
        char const* what;
        std::vector<common_zox::RenderingWindow> desktops;
        std::vector<PanelPlace> places;
    } const cases[] = {
        { "one desktop", { desktop(1, 0, 0, 1920, 1080) }, { { 1, -w / 2, h / 2, w, h } } },
        { "three in a row, given out of order, the middle one primary",
            { desktop(3, 3840, 0, 1920, 1080), desktop(1, 0, 0, 1920, 1080), desktop(2, 1920, 0, 1920, 1080, 1, true) },
            { { 3, w / 2 + gap, h / 2, w, h }, { 1, -w / 2 - gap - w, h / 2, w, h }, { 2, -w / 2, h / 2, w, h } } },
        { "two rows: the second row under the first, the first desktop ahead",
            { desktop(1, 0, 0, 1920, 1080), desktop(2, 1920, 0, 1920, 1080), desktop(3, 0, 1080, 1920, 1080) },
            { { 1, -w / 2, h / 2, w, h }, { 2, w / 2 + gap, h / 2, w, h }, { 3, -w / 2, -h / 2 - gap, w, h } } },
        { "a desktop rotated to portrait beside a landscape one",
            { desktop(1, 0, 0, 1920, 1080, 1, true), desktop(2, 1920, 0, 1080, 1920) },
            { { 1, -w / 2, h / 2, w, h }, { 2, w / 2 + gap, h / 2, h, w } } },
        { "a HiDPI desktop is as large as a 1080p one at scale 1",
            { desktop(1, 0, 0, 3840, 2160, 2, true), desktop(2, 3840, 0, 1920, 1080) },
            { { 1, -w / 2, h / 2, w, h }, { 2, w / 2 + gap, h / 2, w, h } } },
    };
    for (auto const& c : cases) {
        auto const wall = lay_out(c.desktops, WallSettings {});
        ASSERT_EQ(wall.panels.size(), c.places.size()) << c.what;
        for (std::size_t i = 0; i < c.places.size(); ++i) {
            auto const& got = wall.panels[i];
            auto const& want = c.places[i];
            EXPECT_EQ(got.id, want.id) << c.what;
            EXPECT_NEAR(got.left, want.left, 1e-9) << c.what << ", panel " << want.id;
            EXPECT_NEAR(got.top, want.top, 1e-9) << c.what << ", panel " << want.id;
            EXPECT_NEAR(got.width, want.width, 1e-9) << c.what << ", panel " << want.id;
            EXPECT_NEAR(got.height, want.height, 1e-9) << c.what << ", panel " << want.id;
        }
    }
}

TEST(WallLayout, panel_size_follows_the_setting)
{
    auto const wall = lay_out({ desktop(1, 0, 0, 1920, 1080) }, WallSettings { .distance = 3, .panel_height = 1.8, .curvature = 0 });
    EXPECT_NEAR(wall.panels[0].height, 1.8, 1e-9);
    EXPECT_NEAR(wall.panels[0].width, 3.2, 1e-9);
}

TEST(WallGeometry, curved_walls_keep_the_distance_ahead_and_bend_towards_the_viewer)
{
    for (double curvature : { 0.0, 0.5, 1.0 }) {
        WallSettings const settings { .distance = 2, .panel_height = 0.9, .curvature = curvature };
        auto const ahead = wall_point(settings, 0, 0);
        EXPECT_NEAR(ahead.x, 0, 1e-9);
        EXPECT_NEAR(ahead.z, -2, 1e-9);
        auto const aside = wall_point(settings, 1, 0.3);
        EXPECT_NEAR(aside.y, 0.3, 1e-9);
        EXPECT_GT(aside.x, 0);
        if (curvature == 0)
            EXPECT_NEAR(aside.z, -2, 1e-9);
        else
            EXPECT_GT(aside.z, -2) << "curvature " << curvature;
    }
    // On a cylinder round the viewer every point of the wall is at the same distance.
    WallSettings const round { .distance = 2, .panel_height = 0.9, .curvature = 1 };
    for (double u : { -3.0, -1.0, 0.5, 2.5 })
        EXPECT_NEAR(glm::length(glm::dvec3(wall_point(round, u, 0))), 2, 1e-9) << u;
}

TEST(Projection, puts_the_view_centre_in_the_middle_right_to_the_right_and_up_up)
{
    for (View view : { View { 0, 0 }, View { 0.7, 0 }, View { -1.2, 0.3 } }) {
        auto const matrix = view_projection(view, 0.5, 16.0 / 9);
        auto const project = [&](glm::dvec3 point) {
            glm::vec4 const clip = matrix * glm::vec4(glm::vec3(point), 1);
            return glm::vec3(clip) / clip.w;
        };
        auto const ahead = direction_of(view) * 2.0;
        auto const centre = project(ahead);
        EXPECT_NEAR(centre.x, 0, 1e-5);
        EXPECT_NEAR(centre.y, 0, 1e-5);
        EXPECT_GT(centre.z, -1);
        EXPECT_LT(centre.z, 1);
        auto const right = direction_of(turned(view, 0.1, 0)) * 2.0;
        auto const up = direction_of(turned(view, 0, 0.1)) * 2.0;
        EXPECT_GT(project(right).x, 0.1) << "yaw " << view.yaw;
        EXPECT_NEAR(project(right).y, 0, 0.05);
        EXPECT_GT(project(up).y, 0.1) << "yaw " << view.yaw;
    }
}

TEST(PanelInView, is_the_panel_the_view_centre_meets_else_the_nearest)
{
    // Two rows: 1 and 2 side by side (1 primary, ahead), 3 under 1.
    std::vector<common_zox::RenderingWindow> const desktops
        = { desktop(1, 0, 0, 1920, 1080, 1, true), desktop(2, 1920, 0, 1920, 1080), desktop(3, 0, 1080, 1920, 1080) };
    double const degree = std::numbers::pi / 180;
    struct Case {
        double curvature;
        View view;
        uint32_t panel;
    } const cases[] = {
        { 1, { 0, 0 }, 1 },
        { 1, { 35 * degree, 0 }, 2 },
        { 1, { 0, -20 * degree }, 3 },
        { 1, { 180 * degree, 0 }, 2 },
        { 1, { -90 * degree, 0 }, 1 },
        { 1, { 0, 70 * degree }, 1 },
        { 0, { 0, 0 }, 1 },
        { 0, { 30 * degree, 0 }, 2 },
        { 0, { 0, -20 * degree }, 3 },
        { 0, { 180 * degree, 0 }, 2 },
    };
    for (auto const& c : cases) {
        auto const wall = lay_out(desktops, WallSettings { .distance = 2, .panel_height = 0.9, .curvature = c.curvature });
        auto const index = panel_in_view(wall, c.view);
        ASSERT_TRUE(index) << "yaw " << c.view.yaw / degree;
        EXPECT_EQ(wall.panels[*index].id, c.panel) << "curvature " << c.curvature << ", yaw " << c.view.yaw / degree << ", pitch "
                                                   << c.view.pitch / degree;
    }
    EXPECT_FALSE(panel_in_view(lay_out({}, WallSettings {}), View {}));
}

TEST(PanelHit, finds_where_on_the_panel_the_ray_lands)
{
    for (double curvature : { 0.0, 0.6, 1.0 }) {
        auto const wall = lay_out({ desktop(1, 0, 0, 1920, 1080), desktop(2, 1920, 0, 1920, 1080) },
            WallSettings { .distance = 2, .panel_height = 0.8, .curvature = curvature });
        for (std::size_t index : { std::size_t { 0 }, std::size_t { 1 } }) {
            auto const& place = wall.panels[index];
            for (auto [x, y] : { std::pair(0.5, 0.5), std::pair(0.1, 0.25), std::pair(0.9375, 0.95) }) {
                auto const point = wall_point(wall.settings, place.left + x * place.width, place.top - y * place.height);
                auto const hit = panel_hit(wall, glm::normalize(point));
                ASSERT_TRUE(hit) << "curvature " << curvature;
                EXPECT_EQ(hit->index, index);
                EXPECT_NEAR(hit->x, x, 1e-6) << "curvature " << curvature << ", panel " << index;
                EXPECT_NEAR(hit->y, y, 1e-6) << "curvature " << curvature << ", panel " << index;
            }
        }
        auto const between = wall_point(wall.settings, wall.panels[0].left + wall.panels[0].width + gap / 2, 0);
        EXPECT_FALSE(panel_hit(wall, glm::normalize(between))) << "the gap between the panels, curvature " << curvature;
        EXPECT_FALSE(panel_hit(wall, glm::normalize(wall_point(wall.settings, 0, 0.41)))) << "above the panels, curvature " << curvature;
    }
}

TEST(PanelStrip, spans_the_panel_with_the_texture_upright)
{
    WallSettings const settings;
    PanelPlace const place { 1, -0.8, 0.45, 1.6, 0.9 };
    auto const strip = panel_strip(settings, place);
    ASSERT_GE(strip.size(), 4u);
    auto const& first_top = strip.front();
    auto const& last_bottom = strip.back();
    EXPECT_FLOAT_EQ(first_top.y, 0.45f);
    EXPECT_FLOAT_EQ(first_top.s, 0);
    EXPECT_FLOAT_EQ(first_top.t, 0);
    EXPECT_FLOAT_EQ(last_bottom.y, -0.45f);
    EXPECT_FLOAT_EQ(last_bottom.s, 1);
    EXPECT_FLOAT_EQ(last_bottom.t, 1);
    EXPECT_LT(first_top.x, last_bottom.x) << "texture s grows to the right";
}

// Too few columns bend a panel's top and bottom edges visibly between them.
TEST(PanelStrip, stays_within_a_small_share_of_the_viewing_distance_of_the_curved_wall)
{
    for (double curvature : { 0.05, 0.3, 0.7, 1.0 }) {
        WallSettings settings;
        settings.curvature = curvature;
        PanelPlace const place { 1, -1.2, 0.45, 2.4, 0.9 };
        auto const strip = panel_strip(settings, place);
        ASSERT_GE(strip.size(), 4u);
        double const radius = settings.distance / curvature;
        glm::dvec3 const axis { 0, 0, radius - settings.distance };
        double deepest = 0;
        for (std::size_t i = 0; i + 2 < strip.size(); i += 2) {
            glm::dvec3 const middle = (glm::dvec3(strip[i].x, strip[i].y, strip[i].z) + glm::dvec3(strip[i + 2].x, strip[i + 2].y, strip[i + 2].z)) / 2.0;
            deepest = std::max(deepest, radius - glm::length(glm::dvec2(middle.x - axis.x, middle.z - axis.z)));
        }
        EXPECT_LE(deepest / settings.distance, 8.5e-4) << "curvature " << curvature;
    }
}

TEST(CaptureSize, keeps_the_aspect_at_the_chosen_lines_and_never_grows)
{
    using common_zox::Resolution;
    struct Case {
        Resolution resolution;
        uint32_t width, height;
        Size size;
    } const cases[] = {
        { Resolution::R1080p, 1920, 1080, { 1920, 1080 } },
        { Resolution::R720p, 1920, 1080, { 1280, 720 } },
        { Resolution::R480p, 3440, 1440, { 1147, 480 } },
        { Resolution::R1080p, 3840, 2160, { 1920, 1080 } },
        { Resolution::R2160p, 1920, 1080, { 1920, 1080 } },
        { Resolution::R720p, 1080, 1920, { 405, 720 } },
        { Resolution::Captured, 3840, 2160, { 3840, 2160 } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(capture_size(c.resolution, c.width, c.height), c.size) << common_zox::variant_name(c.resolution) << " of " << c.width << "x" << c.height;
}

TEST(Monitors, are_found_by_id_else_by_place)
{
    std::vector<Monitor> const monitors = { { 11, "DUMMY0", { 0, 0, 1920, 1080 }, true }, { 22, "DUMMY1", { 1920, 0, 1920, 1080 }, false } };
    struct Case {
        common_zox::RenderingWindow record;
        char const* found;
    } const cases[] = {
        { desktop(22, 0, 0, 10, 10), "DUMMY1" },
        { desktop(99, 1920, 0, 1920, 1080), "DUMMY1" },
        { desktop(99, 1920, 0, 1280, 720), nullptr },
    };
    for (auto const& c : cases) {
        auto const monitor = find_monitor(monitors, c.record);
        if (c.found)
            EXPECT_EQ(monitor ? monitor->name : "", c.found) << c.record.id;
        else
            EXPECT_FALSE(monitor) << c.record.id;
    }
}

TEST(Panels, are_the_enabled_other_displays_and_follow_activate_and_deactivate)
{
    auto glasses = desktop(5, 1920, 0, 1920, 1080);
    auto disabled = desktop(2, 3840, 0, 1920, 1080);
    disabled.properties.enabled = false;
    common_zox::CliArgs const args { glasses, "0", { desktop(1, 0, 0, 1920, 1080), disabled, glasses } };
    auto panels = panels_of(args);
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].id, 1u);

    auto enabled = disabled;
    enabled.properties.enabled = true;
    auto lower = desktop(1, 0, 0, 1920, 1080);
    lower.properties.capture_resolution = common_zox::Resolution::R720p;
    struct Step {
        PanelChange change;
        common_zox::RenderingWindow record;
        bool changed;
        std::vector<uint32_t> ids;
    } const steps[] = {
        { PanelChange::Activate, enabled, true, { 1, 2 } },
        { PanelChange::Activate, enabled, false, { 1, 2 } },
        { PanelChange::Activate, lower, true, { 1, 2 } },
        { PanelChange::Activate, glasses, false, { 1, 2 } },
        { PanelChange::Activate, disabled, true, { 1 } },
        { PanelChange::Deactivate, lower, true, {} },
        { PanelChange::Deactivate, lower, false, {} },
    };
    for (auto const& step : steps) {
        EXPECT_EQ(apply(panels, step.change, step.record, glasses.id), step.changed) << step.record.id;
        std::vector<uint32_t> ids;
        for (auto const& panel : panels)
            ids.push_back(panel.id);
        EXPECT_EQ(ids, step.ids);
    }
}

}
}

namespace zo::renderer {
namespace {

constexpr double head_degree = std::numbers::pi / 180;

glm::dquat head_facing(double yaw, double pitch, double roll = 0)
{
    return glm::angleAxis(-yaw, glm::dvec3(0, 1, 0)) * glm::angleAxis(pitch, glm::dvec3(1, 0, 0)) * glm::angleAxis(-roll, glm::dvec3(0, 0, 1));
}

TEST(HeadView, a_head_orientation_without_roll_projects_as_the_view_of_its_heading_and_pitch)
{
    struct Case {
        double yaw;
        double pitch;
    } const cases[] = { { 0, 0 }, { 30, 0 }, { -75, 0 }, { 0, 20 }, { 120, -35 }, { -170, 60 } };
    for (auto const& c : cases) {
        View const view { c.yaw * head_degree, c.pitch * head_degree };
        glm::dquat const head = head_facing(view.yaw, view.pitch);
        EXPECT_LT(std::abs(std::abs(glm::dot(orientation_of(view), head)) - 1), 1e-12) << c.yaw << " " << c.pitch;
        View const seen = view_of(head);
        EXPECT_NEAR(seen.yaw, view.yaw, 1e-9) << c.yaw << " " << c.pitch;
        EXPECT_NEAR(seen.pitch, view.pitch, 1e-9) << c.yaw << " " << c.pitch;
        glm::mat4 const a = view_projection(view, 0.4, 16.0 / 9);
        glm::mat4 const b = view_projection(head, 0.4, 16.0 / 9);
        for (int column = 0; column < 4; ++column)
            for (int row = 0; row < 4; ++row)
                EXPECT_NEAR(a[column][row], b[column][row], 1e-5) << c.yaw << " " << c.pitch;
    }
}

TEST(HeadView, each_eye_sees_the_wall_ahead_shifted_away_from_its_side_and_a_roll_turns_the_picture_the_other_way)
{
    glm::dvec4 const ahead(0, 0, -2, 1);
    glm::dvec4 const right_eye = glm::dmat4(view_projection(glm::dquat(1, 0, 0, 0), 0.4, 1, 0.0315)) * ahead;
    glm::dvec4 const left_eye = glm::dmat4(view_projection(glm::dquat(1, 0, 0, 0), 0.4, 1, -0.0315)) * ahead;
    EXPECT_LT(right_eye.x / right_eye.w, -0.01);
    EXPECT_GT(left_eye.x / left_eye.w, 0.01);
    // The head rolls towards its right shoulder: a point right of centre at eye level appears higher.
    glm::dvec4 const right(0.5, 0, -2, 1);
    glm::dvec4 const rolled = glm::dmat4(view_projection(head_facing(0, 0, 10 * head_degree), 0.4, 1)) * right;
    EXPECT_GT(rolled.y / rolled.w, 0.01);
}

TEST(HeadView, a_recentred_wall_faces_the_heading_and_a_following_wall_catches_up_slowly)
{
    glm::dquat const turned = head_facing(40 * head_degree, 10 * head_degree);
    WallAnchor fixed;
    fixed.recenter(turned);
    View const centred = view_of(fixed.relative(turned));
    EXPECT_NEAR(centred.yaw, 0, 1e-9);
    EXPECT_NEAR(centred.pitch, 10 * head_degree, 1e-9);

    WallAnchor following;
    following.recenter(glm::dquat(1, 0, 0, 0));
    glm::dquat const head = head_facing(30 * head_degree, 0);
    double previous = 30;
    for (double seconds : { 0.5, 0.5, 1.0, 1.0, 1.0 }) {
        following.follow(head, seconds);
        double const left = view_of(following.relative(head)).yaw / head_degree;
        EXPECT_LT(left, previous) << "after " << seconds << " s more";
        EXPECT_GT(left, -1e-6);
        previous = left;
    }
    EXPECT_GT(previous, 3);
    following.follow(head, 10);
    EXPECT_NEAR(view_of(following.relative(head)).yaw, 0, 1e-6);
    // Across the back, the short way round.
    WallAnchor behind;
    behind.recenter(head_facing(170 * head_degree, 0));
    behind.follow(head_facing(-170 * head_degree, 0), 1.5);
    EXPECT_NEAR(view_of(behind.relative(head_facing(-170 * head_degree, 0))).yaw / head_degree, 10, 0.5);
}

}
}

#include <scene/frame_clock.hpp>

namespace zo::renderer {
namespace {

TEST(FrameClock, the_next_frame_shows_at_the_first_refresh_after_now_at_the_reported_rate)
{
    using namespace std::chrono_literals;
    auto const start = FrameClock::Clock::time_point(1000s);
    FrameClock clock;
    // Nothing reported: one refresh of 60 Hz from now.
    EXPECT_EQ(clock.next(start), start + 16666667ns);

    // 90 Hz, with one refresh missed between two reports.
    auto const period = std::chrono::nanoseconds(11111111);
    clock.shown(start, 100);
    clock.shown(start + 2 * period, 102);
    EXPECT_EQ(clock.period(), period);
    struct Case {
        std::chrono::nanoseconds after_last_report;
        std::chrono::nanoseconds until_shown;
    } const cases[] = {
        { 0ns, period },
        { 1ms, period - 1ms },
        { period - 1ns, 1ns },
        { period, period },
        { 3 * period + 2ms, period - 2ms },
    };
    for (auto const& c : cases) {
        auto const now = start + 2 * period + c.after_last_report;
        EXPECT_EQ(clock.next(now) - now, c.until_shown) << c.after_last_report.count();
    }

    // A count that goes back or a rate beyond any monitor's keeps the period.
    clock.shown(start + 3 * period, 50);
    clock.shown(start + 3 * period + 1ms, 51);
    EXPECT_EQ(clock.period(), period);
}

TEST(FrameClock, the_rate_of_reports_that_jitter_comes_out_steady_over_a_run_of_them)
{
    // An X server's timer wakes up to a millisecond late: the refreshes of 60 Hz are told
    // 0 to 0.9 ms after they happen.
    using namespace std::chrono_literals;
    auto const start = FrameClock::Clock::time_point(500s);
    auto const period = std::chrono::nanoseconds(16666667);
    FrameClock clock;
    for (int i = 0; i < 120; ++i)
        clock.shown(start + i * period + std::chrono::microseconds((i * 7919) % 900), 1000 + static_cast<uint64_t>(i));
    EXPECT_LT(std::chrono::abs(clock.period() - period), 20us) << clock.period().count();

    // The monitor switches to 75 Hz: the new rate holds from the next reports on.
    auto const faster = std::chrono::nanoseconds(13333333);
    auto const switched = start + 120 * period;
    for (int i = 0; i < 3; ++i)
        clock.shown(switched + i * faster, 2000 + static_cast<uint64_t>(i));
    EXPECT_LT(std::chrono::abs(clock.period() - faster), 20us) << clock.period().count();
}

TEST(FrameClock, refreshes_told_late_leave_the_grid_where_the_timely_reports_put_it)
{
    // A busy server's timer tells the newest refresh 3 ms late: the frames after it still show
    // on the grid of the reports before.
    using namespace std::chrono_literals;
    auto const start = FrameClock::Clock::time_point(700s);
    auto const period = std::chrono::nanoseconds(16666667);
    FrameClock clock;
    for (int i = 0; i < 40; ++i)
        clock.shown(start + i * period + std::chrono::microseconds((i * 7919) % 400), 10 + static_cast<uint64_t>(i));
    clock.shown(start + 40 * period + 3ms, 50);
    for (auto const after : { 1ms, 5ms, 12ms }) {
        auto const now = start + 40 * period + after;
        EXPECT_LT(std::chrono::abs(clock.next(now) - (start + 41 * period)), 100us) << after.count();
    }
}

TEST(FrameClock, the_drawing_allowance_ends_the_refresh_long_span_holding_the_most_drawing_times)
{
    using namespace std::chrono_literals;
    using ms = std::chrono::duration<double, std::milli>;
    auto const period = std::chrono::nanoseconds(16666667);
    struct Case {
        std::vector<double> drawing_ms;
        double allowance_ms;
    } const cases[] = {
        { {}, 0 },
        // The slowest and a margin of 2 ms.
        { { 5, 6, 7, 8 }, 10 },
        { { 8, 5, 7, 6 }, 10 },
        // Less room than the margin before the fastest would reach the refresh before: half of it.
        { { 1, 17 }, 17 + (1 + 16.666667 - 17) / 2 },
        // A few frames slowed by a busy machine are let miss; the many fast ones reach their refresh.
        { { 5, 23, 5, 6, 6, 24, 6, 7 }, 9 },
        // Where most are slow, the fast few reach the refresh before.
        { { 22, 5, 23, 24, 23 }, 26 },
        // Of spans equally full, the slower.
        { { 5, 30 }, 32 },
    };
    for (auto const& c : cases) {
        std::vector<FrameClock::Clock::duration> drawing;
        for (double const d : c.drawing_ms)
            drawing.push_back(std::chrono::duration_cast<FrameClock::Clock::duration>(ms(d)));
        EXPECT_NEAR(ms(drawing_allowance(drawing, period)).count(), c.allowance_ms, 0.001) << testing::PrintToString(c.drawing_ms);
    }
}

// Frames that take `drawing` from their pose to their swap, and show at the first refresh at least
// `latch` after their swap, begun at phases spread over the refresh, one of them swapping right on
// the latch; refreshes at 60 Hz from `zero`. The count of the refresh after the last frame.
uint64_t feed_frames(FrameClock& clock, FrameClock::Clock::time_point zero, std::chrono::nanoseconds drawing, std::chrono::nanoseconds latch, int frames)
{
    using namespace std::chrono_literals;
    auto const period = std::chrono::nanoseconds(16666667);
    uint64_t count = 0;
    for (int i = 0; i < frames; ++i) {
        auto const phase = i == frames / 2 ? period - drawing - latch : std::chrono::microseconds((i * 4111) % 16000);
        auto const started = zero + i * period + phase;
        auto const swapped = started + drawing;
        count = static_cast<uint64_t>((swapped + latch - zero + period - 1ns) / period);
        clock.presented(started, swapped, zero + static_cast<int64_t>(count) * period, count);
    }
    return count + 1;
}

TEST(FrameClock, a_frame_for_the_head_is_begun_its_latch_and_allowance_before_the_next_refresh_it_can_reach)
{
    using namespace std::chrono_literals;
    auto const period = std::chrono::nanoseconds(16666667);
    auto const zero = FrameClock::Clock::time_point(300s);
    FrameClock none;
    EXPECT_FALSE(none.schedule(zero, zero));
    none.shown(zero, 1);
    none.shown(zero + period, 2);
    EXPECT_FALSE(none.schedule(zero + period, zero)) << "refreshes without frames tell no drawing time";

    // 5 ms of drawing, 2 ms of margin and a latch of 8 ms: begun 15 ms before its refresh.
    FrameClock clock;
    auto const count = feed_frames(clock, zero, 5ms, 8ms, 40);
    auto const refresh = zero + static_cast<int64_t>(count) * period;
    auto const lead = 15ms;
    struct Case {
        std::chrono::nanoseconds now;
        std::chrono::nanoseconds after;
        std::chrono::nanoseconds shown;
    } const cases[] = {
        { -20ms, -period, 0ms },
        { -lead, -period, 0ms },
        { -lead + 1ns, -period, period },
        { -10ms, -period, period },
        { 0ms, -period, period },
        // One frame a refresh: the refresh a frame was drawn for has it.
        { -16ms, 0ms, period },
        { -16ms, period, 2 * period },
    };
    for (auto const& c : cases) {
        auto const due = clock.schedule(refresh + c.now, refresh + c.after);
        ASSERT_TRUE(due);
        EXPECT_EQ(due->refresh - refresh, c.shown) << c.now.count() << " " << c.after.count();
        EXPECT_EQ(due->refresh - due->start, lead) << c.now.count() << " " << c.after.count();
        EXPECT_EQ(due->refresh - due->earliest_swap, period + 8ms) << c.now.count() << " " << c.after.count();
    }
}

TEST(FrameClock, a_swap_that_misses_its_refresh_though_it_came_the_latch_before_moves_the_latch)
{
    // The server grows slower: swaps 10 ms before a refresh, which made it at a latch of 8 ms, now
    // miss it; the frames begun after are given time for that.
    using namespace std::chrono_literals;
    auto const period = std::chrono::nanoseconds(16666667);
    auto const zero = FrameClock::Clock::time_point(400s);
    FrameClock clock;
    auto count = feed_frames(clock, zero, 5ms, 8ms, 40);
    auto const lead = [&] {
        auto const now = zero + static_cast<int64_t>(count) * period;
        auto const due = clock.schedule(now, now);
        return due ? due->refresh - due->start : FrameClock::Clock::duration();
    };
    EXPECT_EQ(lead(), 15ms);
    // Swapped 10 ms before refresh `count`, shown at the one after.
    auto const missed = zero + static_cast<int64_t>(count) * period - 10ms;
    clock.presented(missed - 5ms, missed, zero + static_cast<int64_t>(count + 1) * period, count + 1);
    count += 2;
    EXPECT_EQ(lead(), 17ms + 500us);
    // A swap that came later than the latch and missed says nothing new of it.
    auto const late = zero + static_cast<int64_t>(count) * period - 3ms;
    clock.presented(late - 5ms, late, zero + static_cast<int64_t>(count + 1) * period, count + 1);
    count += 2;
    EXPECT_EQ(lead(), 17ms + 500us);
}

TEST(FrameClock, a_frame_is_given_the_refresh_its_swap_reaches_once_frames_told_their_drawing_and_way_to_the_screen)
{
    // Frames take 5 ms from their pose to their swap, and a swap shows at the first refresh at least
    // 8 ms after it (as an X server's Present does without a display of its own); refreshes at 60 Hz.
    using namespace std::chrono_literals;
    auto const period = std::chrono::nanoseconds(16666667);
    auto const refresh_zero = FrameClock::Clock::time_point(100s);
    auto const refresh_after = [&](FrameClock::Clock::time_point swap) {
        auto const due = swap + 8ms - refresh_zero;
        return refresh_zero + ((due + period - 1ns) / period) * period;
    };
    FrameClock clock;
    for (int i = 0; i < 40; ++i) {
        // Swaps at phases spread over the refresh, the way poses come in.
        auto const started = refresh_zero + i * period + std::chrono::microseconds((i * 4111) % 16000);
        auto const swapped = started + 5ms;
        auto const shown = refresh_after(swapped);
        clock.presented(started, swapped, shown, static_cast<uint64_t>((shown - refresh_zero) / period));
    }
    auto const last = refresh_zero + 41 * period;
    struct Case {
        std::chrono::nanoseconds after_refresh;
        std::chrono::nanoseconds until_shown;
    } const cases[] = {
        // Begun right after a refresh: the swap at 5 ms is 11.7 ms before the next.
        { 0ms, period },
        { 3ms, period - 3ms },
        // Swapped at 9 ms, less than 8 ms before the next refresh: the one after.
        { 4ms, 2 * period - 4ms },
        { 16ms, 2 * period - 16ms },
    };
    for (auto const& c : cases) {
        auto const now = last + c.after_refresh;
        EXPECT_EQ(clock.next(now) - now, c.until_shown) << c.after_refresh.count();
    }
}

}
}
