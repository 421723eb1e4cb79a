// The lock files Git leaves in a repository when it dies while writing: a ref's "<name>.lock"
// under refs/, and "packed-refs.lock", "HEAD.lock" and "config.lock" at the top. While one is
// there, Git refuses every later change of what it guards.
//
// Any thread; blocks on the file system.
#pragma once

#include <filesystem>

namespace corvane::platform {

// Removes those files. Only for a caller that holds the lock every writer of the repository
// takes, and whose Git children end with their parent: such a file then has no living owner.
// What cannot be removed is left for Git to report.
void clear_stale_git_locks(const std::filesystem::path& repository);

}  // namespace corvane::platform
