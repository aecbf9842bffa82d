#include <storage/app_dirs.hpp>

#include <cstdlib>

namespace zo::storage {

Result<std::filesystem::path> application_support_directory()
{
    char const* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0' || !std::filesystem::path(home).is_absolute())
        return make_error("macos: no home folder (HOME is not set to an absolute path)");
    return std::filesystem::path(home) / "Library" / "Application Support";
}

}
