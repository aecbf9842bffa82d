#include <platform/platform.hpp>

#include <fmt/format.h>

// The stand-in for a system without a native back end. CMake defines ZO_SYSTEM_NAME for this file.

namespace zelo_orbyx::platform {

std::string_view const native_back_end_name = ZO_SYSTEM_NAME;

zo::Result<Platform> create_native_platform(zo::runtime::Executor&, zo::runtime::BackgroundRuntime&)
{
    return zo::make_error(fmt::format("{}: no platform back end exists for this system yet; set {}=sim to run the hub "
                                      "on the simulated machine (see \"Simulated machine\" in the README)",
        ZO_SYSTEM_NAME, platform_variable));
}

}
