// The listing of one folder for the content health scan: the full path of every entry, in the
// order the file system gives them.
//
// Thread-safe; no state.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "corvane/content_contracts/io_error.hpp"

namespace corvane::persistence {

// The paths of the folder's entries as UTF-8 texts, unsorted. The first failure (opening or
// reading the folder, or a path that is not UTF-8: "center content path is not UTF-8") ends
// the listing and is returned alone.
std::expected<std::vector<std::string>, content_contracts::IoError> list_directory_entries(
    const std::filesystem::path& directory);

}  // namespace corvane::persistence
