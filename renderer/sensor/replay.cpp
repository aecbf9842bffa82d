#include <sensor/replay.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>
#include <string>

namespace zo::renderer::sensor {

zo::Result<std::vector<ImuSample>> read_replay(std::string_view text)
{
    std::vector<ImuSample> samples;
    std::istringstream lines { std::string(text) };
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        auto const first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        std::istringstream fields(line);
        double values[8] = {};
        int count = 0;
        while (count < 8 && fields >> values[count])
            ++count;
        std::string rest;
        bool const trailing = !fields.eof() && (fields.clear(), fields >> rest, !rest.empty());
        if ((count != 7 && count != 8) || trailing || !std::all_of(values, values + count, [](double v) { return std::isfinite(v); }))
            return zo::make_error(fmt::format("line {} does not read as a time, three rates, three accelerations and a temperature: \"{}\"", number, line));
        if (values[0] < 0 || (!samples.empty() && values[0] * 1e9 <= static_cast<double>(samples.back().time_ns)))
            return zo::make_error(fmt::format("line {}: the time {} does not come after the line before", number, values[0]));
        ImuSample sample;
        sample.time_ns = static_cast<uint64_t>(std::llround(values[0] * 1e9));
        sample.gyro = glm::dvec3(values[1], values[2], values[3]) * (std::numbers::pi / 180);
        sample.accel = glm::dvec3(values[4], values[5], values[6]);
        sample.temperature = count == 8 ? values[7] : 30;
        samples.push_back(sample);
    }
    if (samples.empty())
        return zo::make_error("it holds no readings");
    return samples;
}

}
