#pragma once

// Where the hub keeps its own files. Any thread.

#include <system/os.hpp>
#include <zo/result.hpp>

#include <filesystem>

namespace zo::storage {

// The user's application-support directory, as the operating-system layer finds it.
using zo::os::application_support_directory;

// The folder inside the application-support directory that holds the settings files and the log.
inline constexpr char const* app_folder_name = "zelo_orbyx";

// <application support>/zelo_orbyx. Nothing is created on disk.
[[nodiscard]] Result<std::filesystem::path> settings_directory();

}
