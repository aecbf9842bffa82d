#include <utils/executable_path.hpp>

namespace zelo_orbyx::utils {

zo::Result<std::filesystem::path> current_executable_path()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return zo::make_error("linux: cannot read /proc/self/exe: " + error.message());
    return path;
}

}
