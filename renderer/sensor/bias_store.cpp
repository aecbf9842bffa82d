#include <sensor/bias_store.hpp>

#include <scene/settings.hpp>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace zo::renderer::sensor {

namespace {

constexpr double band_width = 5;

zo::Result<nlohmann::json> read_file(std::filesystem::path const& path)
{
    std::error_code error;
    if (!std::filesystem::exists(path, error) && !error)
        return nlohmann::json::object();
    std::ifstream file(path);
    if (!file)
        return zo::make_error(fmt::format("cannot read {}: {}", path.string(), std::strerror(errno)));
    std::stringstream text;
    text << file.rdbuf();
    auto json = nlohmann::json::parse(text.str(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return zo::make_error(fmt::format("{} is not a JSON object", path.string()));
    return json;
}

}

std::string temperature_band(double temperature)
{
    if (!std::isfinite(temperature))
        return "unknown";
    return fmt::format("{}", static_cast<int>(std::floor(temperature / band_width) * band_width));
}

std::filesystem::path bias_store_path() { return settings_path().parent_path() / "head_tracking.json"; }

zo::Result<std::optional<glm::dvec3>> BiasStore::find(std::string const& device, std::string const& band) const
{
    auto json = read_file(m_path);
    if (!json)
        return json.error();
    auto const entry = json->find(device);
    if (entry == json->end() || !entry->is_object())
        return std::optional<glm::dvec3> {};
    auto const value = entry->find(band);
    if (value == entry->end())
        return std::optional<glm::dvec3> {};
    if (!value->is_array() || value->size() != 3 || !std::all_of(value->begin(), value->end(), [](auto const& v) { return v.is_number(); }))
        return zo::make_error(fmt::format("{}: the bias of {} at {} °C is not three numbers", m_path.string(), device, band));
    glm::dvec3 const bias((*value)[0].get<double>(), (*value)[1].get<double>(), (*value)[2].get<double>());
    return std::optional<glm::dvec3>(bias);
}

zo::Result<void> BiasStore::store(std::string const& device, std::string const& band, glm::dvec3 bias) const
{
    auto json = read_file(m_path);
    // A file that does not read is replaced rather than left to fail every start.
    nlohmann::json contents = json ? std::move(*json) : nlohmann::json::object();
    if (!contents[device].is_object())
        contents[device] = nlohmann::json::object();
    contents[device][band] = { bias.x, bias.y, bias.z };
    std::error_code error;
    std::filesystem::create_directories(m_path.parent_path(), error);
    auto const temporary = m_path.string() + fmt::format(".{}.tmp", ::getpid());
    {
        std::ofstream file(temporary, std::ios::trunc);
        file << contents.dump(2) << "\n";
        if (!file)
            return zo::make_error(fmt::format("cannot write {}: {}", temporary, std::strerror(errno)));
    }
    std::filesystem::rename(temporary, m_path, error);
    if (error)
        return zo::make_error(fmt::format("cannot replace {}: {}", m_path.string(), error.message()));
    return {};
}

}
