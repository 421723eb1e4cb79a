#include "corvane/persistence/artifacts/directory_listing.hpp"

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "corvane/base/utf8.hpp"
#include "corvane/persistence/artifacts/content_scan.hpp"

namespace corvane::persistence {
namespace {

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

}  // namespace

std::expected<std::vector<std::string>, content_contracts::IoError> list_directory_entries(
    const std::filesystem::path& directory) {
  std::unique_ptr<DIR, DirectoryCloser> handle(::opendir(directory.c_str()));
  if (!handle) return std::unexpected(content_contracts::IoError::from_errno(errno));
  std::vector<std::string> paths;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(content_contracts::IoError::from_errno(errno));
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    std::string path = (directory / entry->d_name).native();
    if (!base::is_valid_utf8(path)) {
      return std::unexpected(content_contracts::IoError::other(k_content_path_not_utf8));
    }
    paths.push_back(std::move(path));
  }
  return paths;
}

}  // namespace corvane::persistence
