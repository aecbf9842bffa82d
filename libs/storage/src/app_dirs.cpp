#include <storage/app_dirs.hpp>

namespace zo::storage {

Result<std::filesystem::path> settings_directory()
{
    auto base = application_support_directory();
    if (!base)
        return base.error();
    return *base / app_folder_name;
}

}
