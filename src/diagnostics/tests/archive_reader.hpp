#pragma once

// Reads a diagnostics archive back for tests: every file in it by its path, after checking that the
// archive is a gzip-compressed tar and nothing else.

#include <zo/result.hpp>

#include <filesystem>
#include <map>
#include <string>

namespace zelo_orbyx::diagnostics::testing {

[[nodiscard]] zo::Result<std::map<std::string, std::string>> read_tar_gz(std::filesystem::path const& path);

}
