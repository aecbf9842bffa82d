#pragma once

// The head's orientation from the glasses' readings: the gyro integrated at the report rate and
// pulled slowly towards gravity by the accelerometer (the magnetometer is not used: near a desk it
// points anywhere), the gyro's bias learned whenever the head is still, and a steadier output while
// it is still. Data and math; one thread at a time.

#include <sensor/protocol.hpp>

#include <glm/gtc/quaternion.hpp>

#include <optional>

namespace zo::renderer::sensor {

// The rotation by the rotation vector `angle` (axis times radians).
glm::dquat rotation_by(glm::dvec3 angle);
// The smallest angle between two orientations, in radians.
double angle_between(glm::dquat, glm::dquat);

// The orientation `seconds` after one that turns at `world_rate` (radians a second, world axes).
// The step is held within 0.1 s, so that a stale reading never swings the view far.
glm::dquat predict(glm::dquat orientation, glm::dvec3 world_rate, double seconds);

class OrientationFilter {
public:
    // A bias known from an earlier start needs no settling.
    explicit OrientationFilter(std::optional<glm::dvec3> bias = std::nullopt);

    // The first reading sets the tilt from gravity, facing straight ahead.
    void update(ImuSample const&);

    // From the display's frame to the world's: y up, the first reading's heading down -z. While
    // the head is still, a steadied orientation that follows the measured one within a fraction
    // of a second; while it moves, the measured one itself.
    glm::dquat orientation() const { return m_output; }
    // World axes, radians a second, the bias taken off; zero while still.
    glm::dvec3 world_rate() const { return m_world_rate; }
    std::optional<glm::dvec3> bias() const { return m_bias; }
    bool still() const { return m_still; }
    // Whether the bias changed since the last call, so that it is worth storing.
    bool take_bias_changed() { return std::exchange(m_bias_changed, false); }

private:
    void learn(ImuSample const&, double dt);

    std::optional<glm::dvec3> m_bias;
    bool m_bias_changed { false };
    bool m_started { false };
    uint64_t m_last_ns { 0 };
    double m_age { 0 };
    glm::dquat m_orientation { 1, 0, 0, 0 };
    glm::dquat m_output { 1, 0, 0, 0 };
    glm::dvec3 m_world_rate { 0 };
    glm::dvec3 m_average_rate { 0 };
    bool m_still { false };

    // The readings of the current stretch of time, for the stillness test.
    struct Block {
        double seconds { 0 };
        int count { 0 };
        glm::dvec3 gyro_sum { 0 };
        glm::dvec3 gyro_squares { 0 };
        glm::dvec3 accel_sum { 0 };
        glm::dvec3 accel_squares { 0 };
    } m_block;
    int m_still_blocks { 0 };
    int m_far_blocks { 0 };
    // While no bias is known, the sum of the orientation over each step's time: the turn the
    // unknown bias added is that times the bias, taken back once it is learned.
    glm::dmat3 m_unbiased_time { 0 };
};

}
