#pragma once

// Replacing a file so that a reader sees the old text or the new one, never a part of either, even
// across a crash: the text goes to a temporary file beside the target (".<name>.<pid>.<n>.tmp",
// which nothing that reads the folder takes for its own), is synced, renamed over the target, and
// the folder is synced too. The folder must exist.
//
// Any thread.

#include <zo/result.hpp>

#include <filesystem>
#include <string_view>

namespace zo::storage {

[[nodiscard]] Result<void> replace_file(std::filesystem::path const& target, std::string_view text);

}
