#include "corvane/sync_contracts/git_revision.hpp"

namespace corvane::sync_contracts {
namespace {

bool is_revision_text(std::string_view text) {
  if (text.size() != 40 && text.size() != 64) return false;
  return is_lower_hex(text, text.size()) && text.find_first_not_of('0') != std::string_view::npos;
}

}  // namespace

std::expected<GitRevision, SnapshotGitError> GitRevision::parse(std::string_view text) {
  if (!is_revision_text(text)) {
    return std::unexpected(SnapshotGitError(SnapshotGitError::Kind::RevisionInvalid));
  }
  return GitRevision(std::string(text));
}

std::expected<GitRevision, SnapshotGitError> GitRevision::from_string(std::string&& text) {
  std::string owned = std::move(text);
  if (!is_revision_text(owned)) {
    return std::unexpected(SnapshotGitError(SnapshotGitError::Kind::RevisionInvalid));
  }
  owned.shrink_to_fit();
  return GitRevision(std::move(owned));
}

}  // namespace corvane::sync_contracts
