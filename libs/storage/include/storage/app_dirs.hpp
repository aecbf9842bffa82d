#pragma once

// Where the hub keeps its own files. Any thread.

#include <zo/result.hpp>

#include <filesystem>

namespace zo::storage {

// The user's application-support directory: on Linux $XDG_DATA_HOME when it is set to an absolute
// path, else $HOME/.local/share; on macOS ~/Library/Application Support. Fails when there is no
// home folder to start from.
[[nodiscard]] Result<std::filesystem::path> application_support_directory();

// The folder inside the application-support directory that holds the settings files and the log.
inline constexpr char const* app_folder_name = "zelo_orbyx";

// <application support>/zelo_orbyx. Nothing is created on disk.
[[nodiscard]] Result<std::filesystem::path> settings_directory();

}
