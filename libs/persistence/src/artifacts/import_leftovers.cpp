/*
 * Finds the crash reports and temporary pack files that Git's fast-import leaves in a repository,
 * and deletes the new ones. The set import_leftovers returns before an import is what
 * remove_new_import_leftovers later compares a second scan against.
 */
#include "corvane/persistence/artifacts/import_leftovers.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/file_ops.hpp"

namespace corvane::persistence {

namespace fs = std::filesystem;

std::set<std::string> import_leftovers(const fs::path& repository) {
  std::set<std::string> found;
  for (const auto& [folder, prefixes] :
       {std::pair{fs::path(), std::vector<std::string_view>{"fast_import_crash_"}},
        std::pair{fs::path("objects") / "pack",
                  std::vector<std::string_view>{"tmp_pack_", "tmp_idx_"}}}) {
    auto opened = platform::open_nofollow(repository / folder);
    // A folder that cannot be opened or listed adds nothing, so an empty set does not prove there
    // are no leftovers.
    if (!opened) continue;
    auto names = platform::list_directory_fd(opened->get());
    if (!names) continue;
    for (const std::string& name : *names) {
      for (std::string_view prefix : prefixes) {
        // Kept relative to the repository, as in objects/pack/tmp_pack_x, so two scans compare by
        // name.
        if (name.starts_with(prefix)) found.insert((folder / name).string());
      }
    }
  }
  return found;
}

void remove_new_import_leftovers(const fs::path& repository, const std::set<std::string>& before) {
  for (const std::string& leftover : import_leftovers(repository)) {
    // A failed removal is ignored and the loop goes on.
    if (!before.contains(leftover)) (void)platform::remove_file(repository / leftover);
  }
}

}  // namespace corvane::persistence
