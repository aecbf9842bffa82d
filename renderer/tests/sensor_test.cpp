// The glasses' byte forms, the orientation filter on synthesized motions, the learned bias's file
// and the prediction.

#include <sensor/bias_store.hpp>
#include <sensor/orientation.hpp>
#include <sensor/protocol.hpp>
#include <sensor/tracker.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <unistd.h>

namespace zo::renderer::sensor {
namespace {

constexpr double degree = std::numbers::pi / 180;

std::vector<uint8_t> bytes(std::string_view text) { return { text.begin(), text.end() }; }

uint32_t le32(Report const& report, std::size_t at)
{
    return report[at] | report[at + 1] << 8 | report[at + 2] << 16 | static_cast<uint32_t>(report[at + 3]) << 24;
}

TEST(Protocol, crc32_is_the_reflected_polynomial_with_inverted_start_and_end)
{
    struct Case {
        std::vector<uint8_t> data;
        uint32_t crc;
    } const cases[] = {
        { {}, 0 },
        { bytes("123456789"), 0xCBF43926 },
        { bytes("The quick brown fox jumps over the lazy dog"), 0x414FA339 },
        { { 0x04, 0x00, 0x19, 0x01 }, 0x4221D1C5 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(crc32(c.data), c.crc) << c.data.size() << " bytes";
}

TEST(Protocol, sensor_commands_carry_length_id_payload_and_the_crc_over_them_little_endian)
{
    struct Case {
        uint8_t id;
        std::vector<uint8_t> payload;
        uint32_t crc;
    } const cases[] = {
        { sensor_id::stream, { 0x01 }, 0x4221D1C5 },
        { sensor_id::stream, { 0x00 }, 0x3526E153 },
        { sensor_id::static_id, {}, 0x00659E31 },
    };
    for (auto const& c : cases) {
        auto const report = sensor_command(c.id, c.payload);
        ASSERT_TRUE(report);
        EXPECT_EQ((*report)[0], 0xAA);
        EXPECT_EQ(le32(*report, 1), c.crc) << int(c.id);
        EXPECT_EQ((*report)[5], 3 + c.payload.size());
        EXPECT_EQ((*report)[6], 0);
        EXPECT_EQ((*report)[7], c.id);
        for (std::size_t i = 0; i < c.payload.size(); ++i)
            EXPECT_EQ((*report)[8 + i], c.payload[i]);
        EXPECT_TRUE(std::all_of(report->begin() + 8 + static_cast<long>(c.payload.size()), report->end(), [](uint8_t b) { return b == 0; }));
    }
    EXPECT_FALSE(sensor_command(0x15, std::vector<uint8_t>(57)));
}

TEST(Protocol, display_controller_commands_put_the_id_at_15_and_the_payload_at_22)
{
    uint8_t const side_by_side[] = { display_mode::side_by_side_60 };
    auto const report = controller_command(controller_id::display_mode_set, side_by_side);
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)[0], 0xFD);
    EXPECT_EQ(le32(*report, 1), 0x0680B2D9u);
    EXPECT_EQ((*report)[5], 18);
    EXPECT_EQ((*report)[15], 0x08);
    EXPECT_EQ((*report)[16], 0x00);
    EXPECT_EQ((*report)[22], 0x03);

    uint8_t const key[] = { 0x01 };
    auto const event = controller_command(controller_id::button_event, key, 7);
    ASSERT_TRUE(event);
    auto const parsed = parse_controller_report(*event);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->id, 0x6C05);
    EXPECT_EQ(parsed->data, std::vector<uint8_t> { 0x01 });
}

// A report laid out by hand, as the glasses send it.
Report hand_made_report(int16_t temperature, uint64_t time, int32_t gyro[3], int32_t accel[3])
{
    Report report {};
    report[0] = 0x01;
    report[1] = 0x02;
    report[2] = static_cast<uint8_t>(temperature);
    report[3] = static_cast<uint8_t>(static_cast<uint16_t>(temperature) >> 8);
    for (int i = 0; i < 8; ++i)
        report[4 + i] = static_cast<uint8_t>(time >> (8 * i));
    auto const scaled = [&](std::size_t at, int16_t multiplier, int32_t const* values) {
        report[at] = static_cast<uint8_t>(multiplier);
        report[at + 1] = static_cast<uint8_t>(multiplier >> 8);
        uint32_t const divisor = 1u << 23;
        for (int i = 0; i < 4; ++i)
            report[at + 2 + i] = static_cast<uint8_t>(divisor >> (8 * i));
        for (int axis = 0; axis < 3; ++axis)
            for (int i = 0; i < 3; ++i)
                report[at + 6 + axis * 3 + i] = static_cast<uint8_t>(static_cast<uint32_t>(values[axis]) >> (8 * i));
    };
    scaled(12, 2000, gyro);
    scaled(27, 16, accel);
    return report;
}

TEST(Protocol, sensor_reports_give_time_temperature_rates_and_acceleration_in_the_displays_axes)
{
    // The sensor's x points back, y up, z left: 500 degrees a second about its x is a roll towards
    // the right ear seen from the display (about its +z); 1 g along its y is up.
    struct Case {
        int32_t gyro[3];
        int32_t accel[3];
        glm::dvec3 rates;
        glm::dvec3 accel_display;
    } cases[] = {
        { { 2097152, 0, 0 }, { 0, 524288, 0 }, { 0, 0, 500 }, { 0, 1, 0 } },
        { { 0, -2097152, 0 }, { -524288, 0, 0 }, { 0, -500, 0 }, { 0, 0, -1 } },
        { { 0, 0, 4194304 }, { 0, 0, 262144 }, { -1000, 0, 0 }, { -0.5, 0, 0 } },
        { { -1, 0, 0 }, { 0, 0, 0 }, { 0, 0, -2000.0 / 8388608 }, { 0, 0, 0 } },
    };
    for (auto& c : cases) {
        auto const report = hand_made_report(1325, 0x0102030405060708ull, c.gyro, c.accel);
        auto const parsed = parse_sensor_report(report);
        ASSERT_TRUE(parsed) << parsed.error().message;
        auto const* sample = std::get_if<ImuSample>(&*parsed);
        ASSERT_TRUE(sample);
        EXPECT_EQ(sample->time_ns, 0x0102030405060708ull);
        EXPECT_NEAR(sample->temperature, 35.0, 0.01);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(sample->gyro[i], c.rates[i] * degree, 1e-9) << "gyro axis " << i;
            EXPECT_NEAR(sample->accel[i], c.accel_display[i], 1e-9) << "accelerometer axis " << i;
        }
    }
}

TEST(Protocol, replies_and_reports_that_do_not_read)
{
    Report reply {};
    reply[0] = 0xAA;
    reply[5] = 7;
    reply[7] = sensor_id::static_id;
    reply[8] = 0x01;
    reply[9] = 0x01;
    reply[10] = 0x22;
    reply[11] = 0x20;
    auto const parsed = parse_sensor_report(reply);
    ASSERT_TRUE(parsed) << parsed.error().message;
    auto const* answer = std::get_if<SensorReply>(&*parsed);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->id, sensor_id::static_id);
    EXPECT_EQ(answer->data, (std::vector<uint8_t> { 0x01, 0x01, 0x22, 0x20 }));

    int32_t zero[3] = {};
    Report zero_scale = hand_made_report(0, 0, zero, zero);
    zero_scale[14] = zero_scale[15] = zero_scale[16] = zero_scale[17] = 0;
    Report long_reply = reply;
    long_reply[5] = 61;
    Report other {};
    other[0] = 0x02;
    struct Case {
        std::vector<uint8_t> report;
        std::string_view reason;
    } const cases[] = {
        { std::vector<uint8_t>(reply.begin(), reply.begin() + 20), "20 bytes" },
        { { other.begin(), other.end() }, "starting 0x02" },
        { { zero_scale.begin(), zero_scale.end() }, "zero scale" },
        { { long_reply.begin(), long_reply.end() }, "length 61" },
    };
    for (auto const& c : cases) {
        auto const result = parse_sensor_report(c.report);
        ASSERT_FALSE(result) << c.reason;
        EXPECT_NE(result.error().message.find(c.reason), std::string::npos) << result.error().message;
    }
    EXPECT_FALSE(parse_controller_report(std::vector<uint8_t>(64, 0)));
}

TEST(Protocol, encoded_reports_read_back_as_the_reading)
{
    ImuSample const sample { 123456789, 31.5, { 0.5, -1.25, 2 }, { 0.1, 0.98, -0.2 } };
    auto const parsed = parse_sensor_report(encode_sensor_report(sample));
    ASSERT_TRUE(parsed);
    auto const& back = std::get<ImuSample>(*parsed);
    EXPECT_EQ(back.time_ns, sample.time_ns);
    EXPECT_NEAR(back.temperature, sample.temperature, 0.01);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(back.gyro[i], sample.gyro[i], 1e-5);
        EXPECT_NEAR(back.accel[i], sample.accel[i], 1e-5);
    }
}

// Readings of a head moving with the body rate `rate(t)` (radians a second, display axes) from a
// level start, at 1 kHz, with the gyro's bias and noise added; the true orientation is integrated
// in fine steps alongside.
class Motion {
public:
    explicit Motion(glm::dvec3 bias = glm::dvec3(0), double noise = 0.02 * degree)
        : m_bias(bias)
        , m_noise(0, noise)
    {
    }

    void run(double seconds, std::function<glm::dvec3(double)> const& rate, std::function<void(ImuSample const&, glm::dquat truth)> const& each)
    {
        int const steps = static_cast<int>(std::lround(seconds * 1000));
        for (int i = 0; i < steps; ++i) {
            for (int fine = 0; fine < 10; ++fine)
                m_truth = glm::normalize(m_truth * rotation_by(rate(m_time + fine * 1e-4) * 1e-4));
            m_time += 1e-3;
            glm::dvec3 const gyro = rate(m_time) + m_bias + glm::dvec3(m_noise(m_random), m_noise(m_random), m_noise(m_random));
            glm::dvec3 const accel = glm::conjugate(m_truth) * glm::dvec3(0, 1, 0);
            each({ static_cast<uint64_t>(std::llround(m_time * 1e9)), 30, gyro, accel }, m_truth);
        }
    }

    void run(double seconds, glm::dvec3 rate, OrientationFilter& filter)
    {
        run(seconds, [rate](double) { return rate; }, [&](ImuSample const& sample, glm::dquat) { filter.update(sample); });
    }

    glm::dquat truth() const { return m_truth; }
    double time() const { return m_time; }

private:
    glm::dvec3 m_bias;
    std::normal_distribution<double> m_noise;
    std::mt19937 m_random { 41 };
    glm::dquat m_truth { 1, 0, 0, 0 };
    double m_time { 0 };
};

// Yaw to the right, as the scene's views count it.
double yaw_of(glm::dquat orientation)
{
    glm::dvec3 const forward = orientation * glm::dvec3(0, 0, -1);
    return std::atan2(forward.x, -forward.z);
}

TEST(Filter, a_quarter_turn_at_90_degrees_a_second_ends_within_a_degree_of_90)
{
    for (double direction : { 1.0, -1.0 }) {
        OrientationFilter filter;
        Motion motion;
        motion.run(1, glm::dvec3(0), filter);
        // A turn to the right is a negative rate about the display's up.
        motion.run(1, glm::dvec3(0, -direction * 90 * degree, 0), filter);
        motion.run(0.5, glm::dvec3(0), filter);
        EXPECT_NEAR(yaw_of(filter.orientation()) / degree, direction * 90, 1) << direction;
    }
}

TEST(Filter, a_tilt_about_each_axis_turns_the_view_about_the_same_axis)
{
    glm::dvec3 const axes[] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { -1, 0, 0 }, { 0, 0, -1 } };
    for (auto const axis : axes) {
        OrientationFilter filter;
        Motion motion;
        motion.run(1, glm::dvec3(0), filter);
        glm::dquat const start = filter.orientation();
        motion.run(0.5, axis * (60 * degree), filter);
        motion.run(0.5, glm::dvec3(0), filter);
        glm::dquat const turn = glm::conjugate(start) * filter.orientation();
        glm::dvec3 const turned_axis = glm::axis(turn) * (glm::angle(turn) > std::numbers::pi ? -1.0 : 1.0);
        double const angle = std::min(glm::angle(turn), 2 * std::numbers::pi - glm::angle(turn));
        EXPECT_NEAR(angle / degree, 30, 1) << axis.x << " " << axis.y << " " << axis.z;
        EXPECT_GT(glm::dot(turned_axis, axis), 0.99) << axis.x << " " << axis.y << " " << axis.z;
    }
}

TEST(Filter, stillness_with_a_gyro_bias_of_a_degree_a_second_drifts_under_half_a_degree_a_minute_once_learned)
{
    OrientationFilter filter;
    Motion motion(glm::dvec3(1, 1, 1) * degree);
    EXPECT_FALSE(filter.bias());
    motion.run(5, glm::dvec3(0), filter);
    ASSERT_TRUE(filter.bias());
    EXPECT_NEAR(filter.bias()->y / degree, 1, 0.05);
    glm::dquat const learned = filter.orientation();
    motion.run(60, glm::dvec3(0), filter);
    EXPECT_LT(angle_between(learned, filter.orientation()) / degree, 0.5);
}

TEST(Filter, the_turn_an_unknown_bias_added_before_it_was_learned_is_taken_back)
{
    // Glasses still from the start, or turned 30 degrees to the side first: without taking it
    // back, the half second or more of calibration leaves the view turned by over a tenth of a degree.
    // A turn leaves a little of the gyro's integration of its own.
    struct Case {
        double facing;
        double within;
    } const cases[] = { { 0, 0.02 }, { 30, 0.1 } };
    for (auto const& c : cases) {
        OrientationFilter filter;
        Motion motion(glm::dvec3(0.2, -0.3, 0.15) * degree);
        motion.run(0.5, glm::dvec3(0, -c.facing * 2 * degree, 0), filter);
        motion.run(3, glm::dvec3(0), filter);
        ASSERT_TRUE(filter.bias());
        EXPECT_NEAR(yaw_of(filter.orientation()) / degree, yaw_of(motion.truth()) / degree, c.within) << c.facing;
    }
}

TEST(Filter, a_slow_steady_turn_is_followed_not_taken_for_the_bias)
{
    OrientationFilter filter;
    Motion motion(glm::dvec3(0, 0.5, 0) * degree);
    motion.run(3, glm::dvec3(0), filter);
    ASSERT_TRUE(filter.bias());
    motion.run(10, glm::dvec3(0, -1, 0) * degree, filter);
    EXPECT_NEAR(yaw_of(filter.orientation()) / degree, 10, 0.3);
}

TEST(Filter, at_rest_the_gyros_noise_is_smoothed_away_but_a_turn_is_followed_at_once)
{
    // Noise of 0.3 degrees a second on each axis moves an unsmoothed orientation by about
    // 0.3 · 0.001 · sqrt(2 / π) degrees a reading about each axis.
    OrientationFilter filter(glm::dvec3(0));
    Motion motion(glm::dvec3(0), 0.3 * degree);
    motion.run(2, glm::dvec3(0), filter);
    double moved = 0;
    int readings = 0;
    glm::dquat previous = filter.orientation();
    motion.run(2, [](double) { return glm::dvec3(0); }, [&](ImuSample const& sample, glm::dquat) {
        filter.update(sample);
        moved += angle_between(previous, filter.orientation());
        previous = filter.orientation();
        ++readings;
    });
    double const unsmoothed = std::sqrt(3.0) * 0.3 * degree * 0.001 * std::sqrt(2 / std::numbers::pi);
    EXPECT_LT(moved / readings, unsmoothed / 4);

    // A turn at 20 degrees a second shows in the very next readings.
    glm::dquat const before = filter.orientation();
    motion.run(0.01, glm::dvec3(0, 20, 0) * degree, filter);
    EXPECT_NEAR(angle_between(before, filter.orientation()) / degree, 0.2, 0.02);
}

TEST(Filter, gravity_levels_a_tilt_the_gyro_misses)
{
    // A start that reads the tilt wrongly, then stillness: the accelerometer brings pitch back.
    OrientationFilter filter(glm::dvec3(0));
    filter.update({ 0, 30, glm::dvec3(0), glm::normalize(glm::dvec3(0, 1, 0.3)) });
    Motion motion;
    motion.run(10, glm::dvec3(0), filter);
    glm::dvec3 const up_seen = glm::conjugate(filter.orientation()) * glm::dvec3(0, 1, 0);
    EXPECT_GT(up_seen.y, std::cos(0.5 * degree));
}

TEST(Filter, prediction_follows_a_sinusoidal_turn_closer_than_the_latest_reading)
{
    OrientationFilter filter;
    Motion motion;
    motion.run(1, glm::dvec3(0), filter);
    double const start = motion.time();
    // 30 degrees either way at half a hertz; the frame is shown 16 ms after the reading.
    auto const rate = [&](double t) { return glm::dvec3(0, 30 * degree * std::numbers::pi * std::cos(std::numbers::pi * (t - start)), 0); };
    std::vector<std::pair<double, glm::dquat>> guesses;
    std::vector<std::pair<double, glm::dquat>> latest;
    std::vector<glm::dquat> truth;
    motion.run(4, rate, [&](ImuSample const& sample, glm::dquat true_orientation) {
        filter.update(sample);
        truth.push_back(true_orientation);
        guesses.push_back({ sample.time_ns * 1e-9 + 0.016, predict(filter.orientation(), filter.world_rate(), 0.016) });
        latest.push_back({ sample.time_ns * 1e-9 + 0.016, filter.orientation() });
    });
    double worst_predicted = 0;
    double worst_latest = 0;
    for (std::size_t i = 0; i + 16 < truth.size(); ++i) {
        worst_predicted = std::max(worst_predicted, angle_between(guesses[i].second, truth[i + 16]));
        worst_latest = std::max(worst_latest, angle_between(latest[i].second, truth[i + 16]));
    }
    EXPECT_LT(worst_predicted / degree, 0.2);
    EXPECT_LT(worst_predicted, worst_latest / 4);
}

class TemporaryFolder {
public:
    TemporaryFolder()
        : m_path(std::filesystem::temp_directory_path() / ("zo_sensor_test_" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TemporaryFolder() { std::filesystem::remove_all(m_path); }
    std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

TEST(BiasStore, biases_are_kept_per_device_and_temperature_band)
{
    TemporaryFolder folder;
    BiasStore const store(folder.path() / "zelo_orbyx" / "head_tracking.json");
    EXPECT_EQ(temperature_band(31.2), "30");
    EXPECT_EQ(temperature_band(29.99), "25");
    EXPECT_EQ(temperature_band(-0.5), "-5");
    ASSERT_TRUE(store.store("20220101", "30", { 0.1, 0.2, 0.3 }));
    ASSERT_TRUE(store.store("20220101", "35", { 0.4, 0.5, 0.6 }));
    ASSERT_TRUE(store.store("other", "30", { 1, 2, 3 }));
    ASSERT_TRUE(store.store("20220101", "30", { 0.7, 0.8, 0.9 }));
    struct Case {
        char const* device;
        char const* band;
        std::optional<glm::dvec3> bias;
    } const cases[] = {
        { "20220101", "30", glm::dvec3(0.7, 0.8, 0.9) },
        { "20220101", "35", glm::dvec3(0.4, 0.5, 0.6) },
        { "other", "30", glm::dvec3(1, 2, 3) },
        { "other", "35", std::nullopt },
        { "unknown", "30", std::nullopt },
    };
    for (auto const& c : cases) {
        auto const found = store.find(c.device, c.band);
        ASSERT_TRUE(found) << found.error().message;
        EXPECT_EQ(*found, c.bias) << c.device << " " << c.band;
    }

    std::ofstream(store.path()) << R"({"20220101": {"30": [1, "two", 3]}})";
    auto const broken = store.find("20220101", "30");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().message.find("not three numbers"), std::string::npos) << broken.error().message;
    std::ofstream(store.path()) << "not json";
    EXPECT_FALSE(store.find("20220101", "30"));
    EXPECT_TRUE(store.store("20220101", "30", { 0, 0, 0 }));
    EXPECT_TRUE(store.find("20220101", "30"));
}

TEST(HeadTracker, the_bias_learned_on_one_start_is_known_from_the_first_reading_of_the_next)
{
    TemporaryFolder folder;
    BiasStore const store(folder.path() / "head_tracking.json");
    auto const now = std::chrono::steady_clock::now();
    {
        PoseSlot slot;
        HeadTracker tracker(slot, store);
        tracker.start("20220101");
        Motion motion(glm::dvec3(0.8, -0.6, 1.2) * degree);
        motion.run(2, [](double) { return glm::dvec3(0); }, [&](ImuSample const& sample, glm::dquat) { tracker.feed(sample, now); });
        ASSERT_TRUE(slot.latest());
        EXPECT_FALSE(slot.latest()->calibrating);
    }
    PoseSlot slot;
    HeadTracker tracker(slot, store);
    tracker.start("20220101");
    Motion motion(glm::dvec3(0.8, -0.6, 1.2) * degree);
    std::vector<glm::dquat> seen;
    motion.run(30, [](double) { return glm::dvec3(0); }, [&](ImuSample const& sample, glm::dquat) {
        tracker.feed(sample, now);
        if (seen.empty()) {
            EXPECT_FALSE(slot.latest()->calibrating);
        }
        seen.push_back(slot.latest()->orientation);
    });
    // Without the stored bias the yaw would have run off by a quarter of a degree before the
    // first still stretch was over.
    EXPECT_LT(angle_between(seen.front(), seen[400]) / degree, 0.05);
    EXPECT_LT(angle_between(seen.front(), seen.back()) / degree, 0.25);

    PoseSlot other_slot;
    HeadTracker other(other_slot, store);
    other.start("another pair");
    other.feed({ 0, 30, glm::dvec3(0), { 0, 1, 0 } }, now);
    EXPECT_TRUE(other_slot.latest()->calibrating);
    other.stop();
    EXPECT_FALSE(other_slot.latest());
}

}
}

namespace zo::renderer::sensor {
namespace {

// Whether the descriptor turned readable since the last look, which empties it.
bool woke(PoseSlot const& slot)
{
    uint64_t count = 0;
    return ::read(slot.moved_descriptor(), &count, sizeof count) == sizeof count;
}

}

// The drawing thread sleeps until this descriptor says so: a pose that moved without waking it
// would leave the view behind the head, and one that wakes it at rest costs a wake a reading.
TEST(PoseSlot, wakes_the_reader_for_a_turn_a_change_of_rate_or_state_and_not_for_stillness)
{
    auto const now = std::chrono::steady_clock::now();
    auto const yaw = [](double degrees) { return glm::angleAxis(degrees * degree, glm::dvec3(0, 1, 0)); };
    struct {
        std::string_view what;
        glm::dquat orientation;
        glm::dvec3 rate;
        bool calibrating;
        bool wakes;
    } const cases[] = {
        { "the first pose", yaw(0), glm::dvec3(0), true, true },
        { "the same pose again", yaw(0), glm::dvec3(0), true, false },
        { "the bias learned", yaw(0), glm::dvec3(0), false, true },
        { "a turn well below the redraw angle", yaw(0.002), glm::dvec3(0), false, false },
        { "small turns that add up past it", yaw(0.004), glm::dvec3(0), false, false },
        { "a turn past the angle from the pose of the last wake", yaw(0.006), glm::dvec3(0), false, true },
        { "a head that starts turning, not moved yet", yaw(0.006), glm::dvec3(0, 20 * degree, 0), false, true },
        { "the same rate", yaw(0.006), glm::dvec3(0, 20 * degree, 0), false, false },
        { "a head that stops where it is", yaw(0.006), glm::dvec3(0), false, true },
        { "a turn back past the angle", yaw(0), glm::dvec3(0), false, true },
    };
    PoseSlot slot;
    EXPECT_FALSE(woke(slot));
    for (auto const& step : cases) {
        slot.publish({ now, step.orientation, step.rate, step.calibrating });
        slot.announce();
        EXPECT_EQ(woke(slot), step.wakes) << step.what;
    }
    slot.signal();
    EXPECT_TRUE(woke(slot)) << "a press of the button";
    slot.clear();
    EXPECT_TRUE(woke(slot)) << "the device gone";
    slot.publish({ now, yaw(0), glm::dvec3(0), false });
    slot.announce();
    EXPECT_TRUE(woke(slot)) << "the first pose after it came back";
    // A batch: one wake for the readings that moved, none for a batch that did not.
    for (double degrees : { 0.01, 0.02, 0.03 })
        slot.publish({ now, yaw(degrees), glm::dvec3(0), false });
    slot.announce();
    EXPECT_TRUE(woke(slot)) << "a batch that turned";
    slot.publish({ now, yaw(0.03), glm::dvec3(0), false });
    slot.announce();
    EXPECT_FALSE(woke(slot)) << "a still batch after it";
}

}

namespace zo::renderer::sensor {
namespace {

TEST(PoseWanted, a_batch_is_read_right_before_a_pose_is_taken_within_it_and_at_its_end_otherwise)
{
    using namespace std::chrono_literals;
    auto const now = PoseWanted::Clock::time_point(50s);
    auto const batch = 16ms;
    struct Case {
        std::optional<std::chrono::nanoseconds> wanted_after_now;
        std::chrono::nanoseconds pause;
    } const cases[] = {
        { std::nullopt, batch },
        { 10ms, 9500us },
        { 1ms, 500us },
        // Too soon to wake for, already past, or after the batch is due anyway.
        { 500us, batch },
        { -3ms, batch },
        { 16ms + 500us, batch },
        { 40ms, batch },
    };
    for (auto const& c : cases) {
        PoseWanted wanted;
        if (c.wanted_after_now)
            wanted.set(now + *c.wanted_after_now);
        EXPECT_EQ(wanted.pause_end(now, batch) - now, c.pause) << (c.wanted_after_now ? c.wanted_after_now->count() : -1);
    }
}

}
}
