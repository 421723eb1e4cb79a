/*
 * Deletes lock files left at the top of a repository and below its refs, ignoring errors. It
 * cannot tell a stale lock from a live one, so no Git process may be writing there.
 */
#include "corvane/platform/git/git_locks.hpp"

#include <system_error>
#include <vector>

namespace corvane::platform {

namespace fs = std::filesystem;

void clear_stale_git_locks(const fs::path& repository) {
  std::error_code ignored;
  for (const char* name : {"packed-refs.lock", "HEAD.lock", "config.lock"}) {
    fs::remove(repository / name, ignored);
  }
  // Collected first, because removing entries during a walk can affect what it visits.
  std::vector<fs::path> stale;
  for (fs::recursive_directory_iterator walk(repository / "refs", ignored), end;
       !ignored && walk != end; walk.increment(ignored)) {
    if (walk->path().extension() == ".lock" && walk->is_regular_file(ignored)) {
      stale.push_back(walk->path());
    }
  }
  for (const fs::path& path : stale) fs::remove(path, ignored);
}

}  // namespace corvane::platform
