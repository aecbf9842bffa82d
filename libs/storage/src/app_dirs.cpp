#include <storage/app_dirs.hpp>

namespace zo::storage {

Result<std::filesystem::path> settings_directory()
{
    auto const base = ZO_TRY(application_support_directory());
    return base / app_folder_name;
}

}
