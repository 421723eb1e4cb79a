/*
 * Lets a GitRevision be made from text only after one shared test: 40 or 64 lowercase hexadecimal
 * digits, not all zeros.
 */
#include "corvane/sync_contracts/git_revision.hpp"

namespace corvane::sync_contracts {

bool is_git_revision(std::string_view text) {
  if (text.size() != 40 && text.size() != 64) return false;
  // Git uses the all-zero id for "no object", so it cannot name a revision.
  return is_lower_hex(text, text.size()) && text.find_first_not_of('0') != std::string_view::npos;
}

std::expected<GitRevision, SnapshotGitError> GitRevision::parse(std::string_view text) {
  if (!is_git_revision(text)) {
    return std::unexpected(SnapshotGitError(SnapshotGitError::Kind::RevisionInvalid));
  }
  return GitRevision(std::string(text));
}

std::expected<GitRevision, SnapshotGitError> GitRevision::from_string(std::string&& text) {
  // Takes the caller's string even when the text is then refused.
  std::string owned = std::move(text);
  if (!is_git_revision(owned)) {
    return std::unexpected(SnapshotGitError(SnapshotGitError::Kind::RevisionInvalid));
  }
  owned.shrink_to_fit();
  return GitRevision(std::move(owned));
}

}  // namespace corvane::sync_contracts
