#include <platform/back_end.hpp>

#include <fmt/format.h>

#include <cstdlib>

// The stand-in for a system without back ends of its own. CMake defines ZO_SYSTEM_NAME for this file.

namespace zelo_orbyx::platform {

zo::Result<Session> probe_session(std::chrono::milliseconds)
{
    char const* asked = std::getenv(std::string(platform_variable).c_str());
    return Session { .asked = asked ? asked : "" };
}

zo::Result<Platform> create_native_platform(BackEnd back_end, zo::runtime::Executor&, zo::runtime::BackgroundRuntime&)
{
    return zo::make_error(fmt::format("{}: the {} back end does not run on this system; set {}=sim to run the hub on the simulated "
                                      "machine (see \"Simulated machine\" in the README)",
        ZO_SYSTEM_NAME, back_end_name(back_end), platform_variable));
}

}
