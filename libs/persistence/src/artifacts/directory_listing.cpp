/*
 * Lists a folder through an open descriptor and returns each entry's path joined to the folder's,
 * in the order the listing gave them, or an I/O error.
 */
#include "corvane/persistence/artifacts/directory_listing.hpp"

#include "corvane/base/utf8.hpp"
#include "corvane/persistence/artifacts/content_scan.hpp"
#include "corvane/platform/fs/directory_walk.hpp"

namespace corvane::persistence {

std::expected<std::vector<std::string>, content_contracts::IoError> list_directory_entries(
    const std::filesystem::path& directory) {
  auto folder = platform::open_for_reading(directory);
  if (!folder) return std::unexpected(content_contracts::IoError::from_errno(folder.error().code));
  auto names = platform::list_directory_fd(folder->get());
  if (!names) return std::unexpected(content_contracts::IoError::from_errno(names.error().code));
  std::vector<std::string> paths;
  paths.reserve(names->size());
  for (const auto& name : *names) {
    std::string path = (directory / name).native();
    // The joined path is checked, not just the name, and one that is not valid UTF-8 fails the
    // whole listing instead of being left out.
    if (!base::is_valid_utf8(path)) {
      return std::unexpected(content_contracts::IoError::other(k_content_path_not_utf8));
    }
    paths.push_back(std::move(path));
  }
  return paths;
}

}  // namespace corvane::persistence
