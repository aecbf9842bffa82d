#include <sensor/protocol.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zo::renderer::sensor {

namespace {

constexpr std::size_t crc_start = 5;
constexpr std::size_t sensor_header = 8;
constexpr std::size_t controller_header = 22;
// The sensor's temperature: 132.48 steps a degree, 0 at 25 °C.
constexpr double temperature_steps = 132.48;
constexpr double temperature_zero = 25;
// The full scales the glasses report with: 2000 degrees a second and 16 g over 23 bits.
constexpr int16_t gyro_multiplier = 2000;
constexpr int16_t accel_multiplier = 16;
constexpr int32_t divisor = 1 << 23;

constexpr std::array<uint32_t, 256> crc_table = [] {
    std::array<uint32_t, 256> table {};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = value & 1 ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        table[i] = value;
    }
    return table;
}();

uint16_t u16(std::span<uint8_t const> bytes, std::size_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }
uint32_t u32(std::span<uint8_t const> bytes, std::size_t at) { return u16(bytes, at) | static_cast<uint32_t>(u16(bytes, at + 2)) << 16; }
uint64_t u64(std::span<uint8_t const> bytes, std::size_t at) { return u32(bytes, at) | static_cast<uint64_t>(u32(bytes, at + 4)) << 32; }

int32_t i24(std::span<uint8_t const> bytes, std::size_t at)
{
    uint32_t value = bytes[at] | bytes[at + 1] << 8 | static_cast<uint32_t>(bytes[at + 2]) << 16;
    if (value & 0x800000)
        value |= 0xFF000000u;
    return static_cast<int32_t>(value);
}

void put16(Report& report, std::size_t at, uint16_t value)
{
    report[at] = static_cast<uint8_t>(value);
    report[at + 1] = static_cast<uint8_t>(value >> 8);
}

void put32(Report& report, std::size_t at, uint32_t value)
{
    put16(report, at, static_cast<uint16_t>(value));
    put16(report, at + 2, static_cast<uint16_t>(value >> 16));
}

void put24(Report& report, std::size_t at, int32_t value)
{
    auto const bits = static_cast<uint32_t>(value);
    report[at] = static_cast<uint8_t>(bits);
    report[at + 1] = static_cast<uint8_t>(bits >> 8);
    report[at + 2] = static_cast<uint8_t>(bits >> 16);
}

// A scaled triple: three 24-bit values that times the multiplier over the divisor give the unit.
glm::dvec3 triple(std::span<uint8_t const> bytes, std::size_t multiplier_at, double& scale)
{
    auto const multiplier = static_cast<int16_t>(u16(bytes, multiplier_at));
    auto const divide = static_cast<int32_t>(u32(bytes, multiplier_at + 2));
    scale = divide == 0 ? 0 : static_cast<double>(multiplier) / divide;
    std::size_t const at = multiplier_at + 6;
    return glm::dvec3(i24(bytes, at), i24(bytes, at + 3), i24(bytes, at + 6)) * scale;
}

void put_triple(Report& report, std::size_t at, int16_t multiplier, glm::dvec3 value)
{
    put16(report, at, static_cast<uint16_t>(multiplier));
    put32(report, at + 2, static_cast<uint32_t>(divisor));
    for (int i = 0; i < 3; ++i) {
        double const steps = std::clamp(std::round(value[i] * divisor / multiplier), -8388608.0, 8388607.0);
        put24(report, at + 6 + static_cast<std::size_t>(i) * 3, static_cast<int32_t>(steps));
    }
}

void seal(Report& report, std::size_t length)
{
    put32(report, 1, crc32(std::span(report).subspan(crc_start, length)));
}

}

uint32_t crc32(std::span<uint8_t const> bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : bytes)
        crc = crc_table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

zo::Result<Report> sensor_command(uint8_t id, std::span<uint8_t const> payload)
{
    if (payload.size() > report_size - sensor_header)
        return zo::make_error(fmt::format("a sensor command carries at most {} bytes, not {}", report_size - sensor_header, payload.size()));
    Report report {};
    report[0] = 0xAA;
    auto const length = static_cast<uint16_t>(3 + payload.size());
    put16(report, 5, length);
    report[7] = id;
    std::copy(payload.begin(), payload.end(), report.begin() + sensor_header);
    seal(report, length);
    return report;
}

zo::Result<Report> controller_command(uint16_t id, std::span<uint8_t const> payload, uint32_t request_id)
{
    if (payload.size() > report_size - controller_header)
        return zo::make_error(fmt::format("a display controller command carries at most {} bytes, not {}", report_size - controller_header, payload.size()));
    Report report {};
    report[0] = 0xFD;
    auto const length = static_cast<uint16_t>(17 + payload.size());
    put16(report, 5, length);
    put32(report, 7, request_id);
    put16(report, 15, id);
    std::copy(payload.begin(), payload.end(), report.begin() + controller_header);
    seal(report, length);
    return report;
}

zo::Result<SensorReport> parse_sensor_report(std::span<uint8_t const> bytes)
{
    if (bytes.size() < report_size)
        return zo::make_error(fmt::format("a sensor report of {} bytes, not {}", bytes.size(), report_size));
    if (bytes[0] == 0xAA) {
        uint16_t const length = u16(bytes, 5);
        if (length < 3 || crc_start + length > report_size)
            return zo::make_error(fmt::format("a sensor reply with the length {}", length));
        auto const data = bytes.subspan(sensor_header, length - 3u);
        return SensorReport { SensorReply { bytes[7], std::vector<uint8_t>(data.begin(), data.end()) } };
    }
    if (bytes[0] != 0x01 || bytes[1] != 0x02)
        return zo::make_error(fmt::format("a sensor report starting 0x{:02x} 0x{:02x}", bytes[0], bytes[1]));
    ImuSample sample;
    sample.temperature = static_cast<int16_t>(u16(bytes, 2)) / temperature_steps + temperature_zero;
    sample.time_ns = u64(bytes, 4);
    double gyro_scale = 0;
    double accel_scale = 0;
    glm::dvec3 const gyro = triple(bytes, 12, gyro_scale);
    glm::dvec3 const accel = triple(bytes, 27, accel_scale);
    if (gyro_scale == 0 || accel_scale == 0)
        return zo::make_error("a sensor report with a zero scale");
    sample.gyro = display_axes(gyro * (std::numbers::pi / 180));
    sample.accel = display_axes(accel);
    return SensorReport { sample };
}

// The CRC of what the glasses send is not checked: USB already guards the reports, and no public
// description says the glasses fill it in as they expect it of commands.
zo::Result<ControllerMessage> parse_controller_report(std::span<uint8_t const> bytes)
{
    if (bytes.size() < report_size)
        return zo::make_error(fmt::format("a display controller report of {} bytes, not {}", bytes.size(), report_size));
    if (bytes[0] != 0xFD)
        return zo::make_error(fmt::format("a display controller report starting 0x{:02x}", bytes[0]));
    uint16_t const length = u16(bytes, 5);
    if (length < 17 || crc_start + length > report_size)
        return zo::make_error(fmt::format("a display controller report with the length {}", length));
    auto const data = bytes.subspan(controller_header, length - 17u);
    return ControllerMessage { u16(bytes, 15), std::vector<uint8_t>(data.begin(), data.end()) };
}

glm::dvec3 display_axes(glm::dvec3 sensor) { return { -sensor.z, sensor.y, sensor.x }; }

glm::dvec3 sensor_axes(glm::dvec3 display) { return { display.z, display.y, -display.x }; }

Report encode_sensor_report(ImuSample const& sample)
{
    Report report {};
    report[0] = 0x01;
    report[1] = 0x02;
    put16(report, 2, static_cast<uint16_t>(static_cast<int16_t>(std::lround((sample.temperature - temperature_zero) * temperature_steps))));
    put32(report, 4, static_cast<uint32_t>(sample.time_ns));
    put32(report, 8, static_cast<uint32_t>(sample.time_ns >> 32));
    put_triple(report, 12, gyro_multiplier, sensor_axes(sample.gyro) * (180 / std::numbers::pi));
    put_triple(report, 27, accel_multiplier, sensor_axes(sample.accel));
    return report;
}

}
