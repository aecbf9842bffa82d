#include <utils/executable_path.hpp>

#include <mach-o/dyld.h>

#include <cstdint>
#include <string>

namespace zelo_orbyx::utils {

zo::Result<std::filesystem::path> current_executable_path()
{
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string buffer(size, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0)
        return zo::make_error("macos: cannot get the executable path");
    buffer.resize(buffer.find('\0'));
    std::error_code error;
    auto path = std::filesystem::canonical(buffer, error);
    if (error)
        return zo::make_error("macos: cannot resolve " + buffer + ": " + error.message());
    return path;
}

}
