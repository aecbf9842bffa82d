#include <sensor/orientation.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zo::renderer::sensor {

namespace {

constexpr double degree = std::numbers::pi / 180;
constexpr glm::dvec3 up { 0, 1, 0 };
// How hard gravity pulls the tilt back, in radians a second for each radian off: strong for the
// first seconds so that the view starts level, then weak enough that the accelerations of a moving
// head barely show.
constexpr double settling_gain = 2.0;
constexpr double steady_gain = 0.05;
constexpr double settling_seconds = 2.0;
// Readings further from 1 g than this are the head accelerating, not gravity.
constexpr double gravity_tolerance = 0.15;
// Readings further apart than this are a gap in the stream, not a step to integrate.
constexpr double longest_step = 0.1;
// Stillness is judged over stretches of a quarter second: the gyro's spread under half a degree a
// second and the accelerometer's under 0.02 g, two stretches in a row. A bias over 10 degrees a
// second is no bias but a turn.
constexpr double block_seconds = 0.25;
constexpr double still_gyro_spread = 0.5 * degree;
constexpr double still_accel_spread = 0.02;
constexpr double largest_bias = 10 * degree;
constexpr int blocks_before_learning = 2;
// Once a bias is known, a still stretch whose mean is further from it than this is taken for a
// slow, steady turn, not for the bias; only twenty seconds of such stretches in a row move it.
constexpr double bias_step = 0.3 * degree;
constexpr int blocks_before_rebias = 80;
// Each further still stretch moves the bias this share of the way to its mean.
constexpr double bias_learning_share = 0.2;
// A head turning slower than this, on average over the last hundredth of a second (a single
// reading is mostly noise), counts as at rest for the steadied output, which then follows the
// measured orientation with this time constant: a slow turn is never swallowed, only eased.
constexpr double resting_rate = 0.6 * degree;
constexpr double rate_time_constant = 0.01;
constexpr double resting_time_constant = 0.15;

glm::dvec3 spread_of(glm::dvec3 sum, glm::dvec3 squares, int count)
{
    glm::dvec3 const mean = sum / static_cast<double>(count);
    return glm::sqrt(glm::max(squares / static_cast<double>(count) - mean * mean, glm::dvec3(0)));
}

double largest(glm::dvec3 v) { return std::max({ v.x, v.y, v.z }); }

// The rotation that takes the unit vector `from` onto the unit vector `to`.
glm::dquat rotation_between(glm::dvec3 from, glm::dvec3 to)
{
    double const cosine = glm::dot(from, to);
    if (cosine < -0.999999) {
        glm::dvec3 axis = glm::cross(glm::dvec3(1, 0, 0), from);
        if (glm::length(axis) < 1e-6)
            axis = glm::cross(glm::dvec3(0, 0, 1), from);
        return glm::angleAxis(std::numbers::pi, glm::normalize(axis));
    }
    glm::dvec3 const axis = glm::cross(from, to);
    return glm::normalize(glm::dquat(1 + cosine, axis.x, axis.y, axis.z));
}

}

glm::dquat rotation_by(glm::dvec3 angle)
{
    double const radians = glm::length(angle);
    if (radians < 1e-12)
        return glm::normalize(glm::dquat(1, angle.x / 2, angle.y / 2, angle.z / 2));
    return glm::angleAxis(radians, angle / radians);
}

double angle_between(glm::dquat a, glm::dquat b)
{
    double const cosine = std::abs(glm::dot(glm::normalize(a), glm::normalize(b)));
    return 2 * std::acos(std::min(cosine, 1.0));
}

glm::dquat predict(glm::dquat orientation, glm::dvec3 world_rate, double seconds)
{
    return glm::normalize(rotation_by(world_rate * std::clamp(seconds, -longest_step, longest_step)) * orientation);
}

OrientationFilter::OrientationFilter(std::optional<glm::dvec3> bias)
    : m_bias(bias)
{
}

void OrientationFilter::update(ImuSample const& sample)
{
    double const g = glm::length(sample.accel);
    if (!m_started) {
        m_started = true;
        m_last_ns = sample.time_ns;
        if (g > 0.5)
            m_orientation = rotation_between(sample.accel / g, up);
        m_output = m_orientation;
        return;
    }
    double const dt = static_cast<double>(static_cast<int64_t>(sample.time_ns - m_last_ns)) * 1e-9;
    m_last_ns = sample.time_ns;
    if (!(dt > 0) || dt > longest_step)
        return;
    m_age += dt;
    learn(sample, dt);

    glm::dvec3 rate = sample.gyro - m_bias.value_or(glm::dvec3(0));
    glm::dvec3 corrected = rate;
    if (std::abs(g - 1) < gravity_tolerance) {
        // Where the world's up lies in the display's frame, and how far the measured up is from it:
        // the rate that turns one onto the other is added to the gyro's.
        glm::dvec3 const estimated_up = glm::conjugate(m_orientation) * up;
        double const gain = m_age < settling_seconds ? settling_gain : steady_gain;
        corrected += gain * glm::cross(sample.accel / g, estimated_up);
    }
    m_orientation = glm::normalize(m_orientation * rotation_by(corrected * dt));
    if (!m_bias)
        m_unbiased_time += glm::mat3_cast(m_orientation) * dt;

    m_average_rate += (rate - m_average_rate) * std::min(1.0, dt / rate_time_constant);
    bool const resting = glm::length(m_average_rate) < resting_rate;
    if (resting) {
        m_output = glm::normalize(glm::slerp(m_output, m_orientation, std::min(1.0, dt / resting_time_constant)));
        m_world_rate = glm::dvec3(0);
    } else {
        m_output = m_orientation;
        m_world_rate = m_orientation * rate;
    }
}

void OrientationFilter::learn(ImuSample const& sample, double dt)
{
    auto& block = m_block;
    block.seconds += dt;
    block.count += 1;
    block.gyro_sum += sample.gyro;
    block.gyro_squares += sample.gyro * sample.gyro;
    block.accel_sum += sample.accel;
    block.accel_squares += sample.accel * sample.accel;
    if (block.seconds < block_seconds)
        return;
    glm::dvec3 const mean = block.gyro_sum / static_cast<double>(block.count);
    bool const still = largest(spread_of(block.gyro_sum, block.gyro_squares, block.count)) < still_gyro_spread
        && largest(spread_of(block.accel_sum, block.accel_squares, block.count)) < still_accel_spread && glm::length(mean) < largest_bias;
    m_block = {};
    if (still && m_bias && glm::length(mean - *m_bias) > bias_step) {
        m_far_blocks += 1;
        m_still_blocks = 0;
        m_still = false;
        if (m_far_blocks < blocks_before_rebias)
            return;
        m_bias = mean;
        m_bias_changed = true;
        m_far_blocks = 0;
        return;
    }
    m_far_blocks = 0;
    m_still_blocks = still ? m_still_blocks + 1 : 0;
    m_still = m_still_blocks > 0;
    if (m_still_blocks < blocks_before_learning)
        return;
    if (!m_bias) {
        // Gravity already took back the tilt the bias added; the turn about the vertical it cannot
        // see is taken back here, or the wall would keep it.
        double const turn = glm::dot(m_unbiased_time * mean, up);
        m_orientation = glm::normalize(glm::angleAxis(-turn, up) * m_orientation);
    }
    m_bias = m_bias ? *m_bias + (mean - *m_bias) * bias_learning_share : mean;
    m_bias_changed = true;
}

}
