#pragma once

// The byte forms the XREAL Air family speaks on its two HID interfaces: the motion sensor's
// commands and reports, and the display controller's frames. Data only; any thread.
//
// Both kinds of frame are 64-byte reports without a report id, guarded by a CRC-32 (the reflected
// polynomial 0xEDB88320, initial value and final XOR 0xFFFFFFFF) over the bytes the length counts,
// from offset 5.

#include <glm/glm.hpp>

#include <zo/result.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace zo::renderer::sensor {

inline constexpr std::size_t report_size = 64;
using Report = std::array<uint8_t, report_size>;

uint32_t crc32(std::span<uint8_t const>);

// Sensor commands: 0xAA, the CRC, the length (3 plus the payload's), the message id, the payload.
namespace sensor_id {
inline constexpr uint8_t stream = 0x19;
inline constexpr uint8_t calibration_length = 0x14;
inline constexpr uint8_t calibration_chunk = 0x15;
inline constexpr uint8_t static_id = 0x1A;
}

// Fails only for a payload that does not fit a report.
zo::Result<Report> sensor_command(uint8_t id, std::span<uint8_t const> payload = {});

// The display controller: 0xFD, the CRC, the length (17 plus the payload's), a request id, a time
// stamp, the message id (16 bits), five reserved bytes, the payload from byte 22.
namespace controller_id {
inline constexpr uint16_t display_mode_read = 0x07;
inline constexpr uint16_t display_mode_set = 0x08;
inline constexpr uint16_t button_event = 0x6C05;
}

namespace display_mode {
inline constexpr uint8_t mirrored_60 = 0x01;
inline constexpr uint8_t side_by_side_60 = 0x03;
}

zo::Result<Report> controller_command(uint16_t id, std::span<uint8_t const> payload = {}, uint32_t request_id = 0);

// One reading, in the display's frame: x to the right, y up, z towards the wearer, so that the
// view looks down -z. Rates in radians a second about each axis (right-handed), acceleration in g
// as the accelerometer reports it (up at rest).
struct ImuSample {
    // The device's clock.
    uint64_t time_ns { 0 };
    double temperature { 0 };
    glm::dvec3 gyro { 0 };
    glm::dvec3 accel { 0 };
};

// A reply to a command: its id and what follows it.
struct SensorReply {
    uint8_t id { 0 };
    std::vector<uint8_t> data;
};

using SensorReport = std::variant<ImuSample, SensorReply>;

// A report read from the sensor's interface; an error names what does not read.
zo::Result<SensorReport> parse_sensor_report(std::span<uint8_t const>);

struct ControllerMessage {
    uint16_t id { 0 };
    std::vector<uint8_t> data;
};

// A frame read from the display controller; an error names what does not read.
zo::Result<ControllerMessage> parse_controller_report(std::span<uint8_t const>);

// The sensor's axes as the display's: the sensor's x points back, its y up, its z to the left.
glm::dvec3 display_axes(glm::dvec3 sensor);
glm::dvec3 sensor_axes(glm::dvec3 display);

// A sensor report of the given reading, as the glasses send it: the inverse of the parser, for
// recordings and tests. Rates and acceleration are written with the scale factors the glasses use.
Report encode_sensor_report(ImuSample const&);

}
