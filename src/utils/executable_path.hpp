#pragma once

// The running executable. Any thread.

#include <zo/result.hpp>

#include <filesystem>

namespace zelo_orbyx::utils {

// The absolute path of the running executable, with symbolic links resolved.
[[nodiscard]] zo::Result<std::filesystem::path> current_executable_path();

}
