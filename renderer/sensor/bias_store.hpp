#pragma once

// The gyro biases learned on earlier starts, per device (its static id) and per band of five
// degrees of its temperature, in head_tracking.json of the settings folder, so that a start at a
// known temperature needs no settling. Any thread; one writer at a time.

#include <glm/glm.hpp>

#include <zo/result.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace zo::renderer::sensor {

// The band a temperature in °C falls in, named by its lowest degree ("25" for 25 to 30 °C).
std::string temperature_band(double temperature);

// The settings folder's head_tracking.json.
std::filesystem::path bias_store_path();

class BiasStore {
public:
    explicit BiasStore(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }

    // Nothing when the file, the device or the band is not there; an error names a file that does
    // not read.
    zo::Result<std::optional<glm::dvec3>> find(std::string const& device, std::string const& band) const;
    // Keeps the other devices' and bands' entries; the file is replaced whole, never half written.
    zo::Result<void> store(std::string const& device, std::string const& band, glm::dvec3 bias) const;

    std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}
