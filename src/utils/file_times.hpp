#pragma once

// File times the log rotation needs. Any thread.

#include <chrono>
#include <filesystem>
#include <optional>

namespace zelo_orbyx::utils {

// When the file was created, where the file system records it; otherwise when it was last
// modified. Nothing when the file cannot be examined.
std::optional<std::chrono::system_clock::time_point> file_creation_time(std::filesystem::path const&);

}
