#include <platform/back_end.hpp>

#include <cstdlib>

// The stand-in for a system without back ends of its own. CMake defines ZO_SYSTEM_NAME for this file.

namespace zelo_orbyx::platform {

zo::Result<Session> probe_session(std::chrono::milliseconds)
{
    char const* asked = std::getenv(std::string(platform_variable).c_str());
    return Session { .asked = asked ? asked : "" };
}

SystemBackEnds system_back_ends() { return { ZO_SYSTEM_NAME, {} }; }

}
