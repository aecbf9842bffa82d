#pragma once

// The AR space as data and math: the panels on a wall around the viewer, the view, its projection
// and which panel lies in the middle of it. Nothing here touches a window or a GPU; any thread.

#include <common_zox/rendering_window.hpp>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zo::renderer {

// The wall stays where it was centred, or follows the head's heading slowly.
enum class WallMode { Fixed, Follow };

// What shapes the wall. Lengths in metres; the viewer's eyes are at the origin, looking down -z.
struct WallSettings {
    // From the eyes to the wall straight ahead.
    double distance { 2.0 };
    // The height of a panel that shows 1080 lines at scale factor 1; other desktops are sized by
    // their lines divided by their scale factor, so text of one size on the desktops has one size
    // in the AR space.
    double panel_height { 0.8 };
    // 0: a flat wall; 1: a cylinder centred on the viewer, every panel at the same distance. In
    // between, a cylinder of radius distance / curvature that still passes `distance` ahead.
    double curvature { 1.0 };
    // From one eye to the other, for side-by-side 3D.
    double eye_distance { 0.063 };
    WallMode wall { WallMode::Fixed };
    // Each eye drawn with its own view, the glasses switched to 3840x1080.
    bool side_by_side { false };
    // A tracked head drawn as it is predicted to be when the frame shows; without, as its newest
    // reading was, which lags a turn by the reading's age and the frame's way to the screen.
    bool prediction { true };

    friend bool operator==(WallSettings const&, WallSettings const&) = default;
};

// One panel on the wall. u runs along the wall (arc length on a curved wall), positive to the
// right, 0 straight ahead; v runs up, 0 at eye level.
struct PanelPlace {
    uint32_t id { 0 };
    double left { 0 };
    double top { 0 };
    double width { 0 };
    double height { 0 };

    double centre_u() const { return left + width / 2; }
    double centre_v() const { return top - height / 2; }

    friend bool operator==(PanelPlace const&, PanelPlace const&) = default;
};

struct Wall {
    WallSettings settings;
    std::vector<PanelPlace> panels;
};

// The desktops as the system arranges them (left to right by x, rows top to bottom by y) on the
// wall, the primary desktop (or the first given) straight ahead at eye level.
Wall lay_out(std::vector<common_zox::RenderingWindow> const& desktops, WallSettings const&);

// The point of the wall at (u, v).
glm::dvec3 wall_point(WallSettings const&, double u, double v);

// Where the viewer looks: yaw turns right, pitch up, both in radians.
struct View {
    double yaw { 0 };
    double pitch { 0 };
};

glm::dvec3 direction_of(View);

// Yaw and pitch limits keep the view from flipping over the poles.
View turned(View, double yaw_by, double pitch_by);

// Clip space of the view: x right, y up. `vertical_fov` in radians, `aspect` width over height.
glm::mat4 view_projection(View, double vertical_fov, double aspect);

// The view of a head orientation (from the display's frame, x right, y up, z back, to the wall's):
// where its forward points.
View view_of(glm::dquat orientation);
// The orientation of a head that looks along the view, without roll.
glm::dquat orientation_of(View);

// Clip space of a head orientation, roll included; `eye_offset` metres to the right of the head's
// centre for one eye of a pair.
glm::mat4 view_projection(glm::dquat orientation, double vertical_fov, double aspect, double eye_offset = 0);

// Where the wall stands for a tracked head: centred on the heading of a recenter, and, for a
// following wall, turning after the head's heading with a time constant of a few seconds. Only the
// heading counts: the wall stays upright whatever the head's tilt.
class WallAnchor {
public:
    void recenter(glm::dquat head);
    void follow(glm::dquat head, double seconds);
    // How far the wall's heading is behind the head's, in radians, whatever the side.
    double lag(glm::dquat head) const;
    // The head's orientation as the wall sees it.
    glm::dquat relative(glm::dquat head) const;

private:
    double m_heading { 0 };
};

struct PanelHit {
    std::size_t index { 0 };
    // Within the panel, 0..1 from its left and from its top.
    double x { 0 };
    double y { 0 };
};

// The panel the ray from the eyes along `direction` meets, and where.
std::optional<PanelHit> panel_hit(Wall const&, glm::dvec3 direction);

// The panel in the middle of the view: the one the view's centre meets, else the one whose centre
// is the smallest angle away. Nothing only when the wall is empty.
std::optional<std::size_t> panel_in_view(Wall const&, View);

struct Vertex {
    float x, y, z;
    float s, t;
};

// A triangle strip covering the panel, bent with the wall, texture (0, 0) at its top left. The
// part of the panel from (x0, y0) to (x1, y1), in the fractions of PanelHit, for the pointer.
std::vector<Vertex> panel_strip(WallSettings const&, PanelPlace const&, double x0 = 0, double y0 = 0, double x1 = 1, double y1 = 1);

}
