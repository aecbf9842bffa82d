#include <storage/app_dirs.hpp>

#include <cstdlib>
#include <optional>

namespace zo::storage {

namespace {

// A relative value would depend on the working directory, so it counts as unset, as the XDG base
// directory rules ask.
std::optional<std::filesystem::path> absolute_variable(char const* name)
{
    char const* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    std::filesystem::path path(value);
    if (!path.is_absolute())
        return std::nullopt;
    return path;
}

}

Result<std::filesystem::path> application_support_directory()
{
    if (auto data_home = absolute_variable("XDG_DATA_HOME"))
        return *data_home;
    if (auto home = absolute_variable("HOME"))
        return *home / ".local" / "share";
    return make_error("linux: no home folder (HOME is not set to an absolute path)");
}

}
