// Git revisions as the snapshot repositories accept them, and the error of their operations.
//
// A revision text is 40 or 64 lowercase hexadecimal digits, not all "0". Every revision that
// reaches a Git command passes this check first, so no other text can name an object there.
// Pure functions.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "corvane/sync_contracts/git_revision.hpp"
#include "corvane/sync_contracts/sync_errors.hpp"

namespace corvane::host_services {

using sync_contracts::is_git_revision;
using sync_contracts::SnapshotGitError;

template <typename T>
using SnapshotGitResult = std::expected<T, SnapshotGitError>;

inline std::unexpected<SnapshotGitError> snapshot_git_failure(SnapshotGitError::Kind kind) {
  return std::unexpected(SnapshotGitError(kind));
}

// The text itself, or RevisionInvalid.
SnapshotGitResult<std::string> parse_git_revision(std::string_view text);

}  // namespace corvane::host_services
