#include <utils/check_updates.hpp>

namespace zelo_orbyx::utils {

std::string platform_key()
{
    // The architecture the build targets, named as uname -m names it.
#if defined(__x86_64__)
    constexpr std::string_view architecture = "x86_64";
#elif defined(__aarch64__)
    constexpr std::string_view architecture = "aarch64";
#elif defined(__arm__)
    constexpr std::string_view architecture = "arm";
#elif defined(__i386__)
    constexpr std::string_view architecture = "i686";
#elif defined(__riscv) && __riscv_xlen == 64
    constexpr std::string_view architecture = "riscv64";
#else
#    error "Name this architecture for the update checker's platform key"
#endif
    return std::string("linux") + "_" + std::string(architecture);
}

}
