#include <utils/check_updates.hpp>

namespace zelo_orbyx::utils {

std::string platform_key()
{
    return std::string("macos") + "_" + "arm";
}

}
