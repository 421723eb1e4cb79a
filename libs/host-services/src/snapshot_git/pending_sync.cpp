/*
 * Stores at most one pending sync as a record file plus a Git reference, the pin, that keeps the
 * commits it needs reachable. Reading, pinning and clearing each run under one operation lock and
 * load and check the stored record first; pinning and clearing go on only if it equals what the
 * caller expects. Pinning moves the reference before it writes the file, and clearing removes the
 * file before the reference. A stop between two steps can thus leave a pin without a record, but
 * not a record without a pin.
 */
#include <exception>

#include "corvane/base/hex.hpp"
#include "corvane/host_services/private_files.hpp"
#include "corvane/host_services/snapshot_git/local_snapshot_repository.hpp"
#include "corvane/host_services/snapshot_git/store_operations.hpp"
#include "corvane/host_services/snapshot_git/tree_reading.hpp"
#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/file_ops.hpp"

namespace corvane::host_services {
namespace {

namespace fs = std::filesystem;
using GitKind = SnapshotGitError::Kind;

// Looks at form alone: an absolute destination and a digest of 64 lower-case hex digits. The
// backup itself is not opened.
bool is_protected_revision_form(const SnapshotPendingProtection::LocalBackup& backup) {
  return backup.destination.is_absolute() && base::is_lower_hex(backup.backup.tree_sha256, 64);
}

}  // namespace

// A missing file is an empty value, not an error. A wrong kind of entry or too large a file means
// an invalid repository, while a failed inspection or read counts as unavailable.
SnapshotGitResult<std::optional<std::string>> read_repository_file(const fs::path& path) {
  auto status = platform::inspect_entry(path);
  if (!status) {
    if (status.error().is_not_found()) return std::nullopt;
    return snapshot_git_failure(GitKind::Unavailable);
  }
  if (status->is_directory() || status->is_symlink() ||
      status->size > k_repository_file_max_bytes) {
    return snapshot_git_failure(GitKind::RepositoryInvalid);
  }
  // Opened without creating: a record that vanished since must not come back as an empty one.
  auto file = open_regular_file_for_read(path);
  // The entry was there a moment ago, so a failed open, including one because the file has
  // vanished, is reported as invalid and not as a missing record.
  if (!file) return snapshot_git_failure(GitKind::RepositoryInvalid);
  // Asks for one byte more than allowed, so a file that grew after its size was checked is
  // noticed: with a limit of 10, reading 11 bytes proves it too large, where a read of 10 would
  // look complete.
  auto bytes = platform::read_prefix_fd(file->get(), k_repository_file_max_bytes + 1);
  if (!bytes) return snapshot_git_failure(GitKind::Unavailable);
  if (bytes->size() > k_repository_file_max_bytes) {
    return snapshot_git_failure(GitKind::RepositoryInvalid);
  }
  return std::move(*bytes);
}

// Runs one operation at a time and refuses to run any once operation_broken_ is set. The helpers
// the operations call here take no operation lock of their own and rely on this one.
template <typename Operation>
auto LocalSnapshotRepository::under_operation_lock(Operation operation) -> decltype(operation()) {
  std::lock_guard lock(operation_mutex_);
  if (operation_broken_) return snapshot_git_failure(GitKind::Unavailable);
  // An operation left by an exception may have stopped between its steps.
  struct BreakOnUnwind {
    bool& broken;
    // Counted on entry, so only an exception thrown by this operation matters. Entered during
    // another unwinding, the count is 1 before and 1 after a normal return, and nothing is marked
    // as broken.
    int exceptions = std::uncaught_exceptions();
    ~BreakOnUnwind() {
      if (std::uncaught_exceptions() > exceptions) broken = true;
    }
  } guard{operation_broken_};
  // An error that is returned does not set the flag. The guard is destroyed before the lock, so
  // the flag is written while the mutex is still held.
  return operation();
}

// Passes when a is an ancestor of b or the same commit, since the merge base is then a itself.
// Unrelated commits have no base, which differs from a and fails.
SnapshotGitResult<void> LocalSnapshotRepository::require_ancestor(const std::string& a,
                                                                  const std::string& b) {
  std::optional<std::string> base = CORVANE_TRY(merge_base(a, b));
  if (base != a) return snapshot_git_failure(GitKind::RepositoryInvalid);
  return {};
}

// Checks a record against the commits it names, both when it is loaded and before a new one is
// stored. It changes no reference and no record file.
SnapshotGitResult<void> LocalSnapshotRepository::check_pending_sync_in_repository(
    const SnapshotPendingSync& record) {
  if (!record.validate()) return snapshot_git_failure(GitKind::RepositoryInvalid);
  const std::string& candidate = record.candidate.text();
  const std::string& local_revision = record.local_revision.text();
  // Without a review, the candidate has to descend from the local revision. A reviewed record
  // carries no such demand; its protection entry is checked in its place.
  if (!record.reviewed) {
    CORVANE_TRY(verify_revision_files(*this, candidate));
    CORVANE_TRY(verify_revision_files(*this, local_revision));
    CORVANE_TRY(require_ancestor(local_revision, candidate));
  } else {
    // A reviewed record's checks compare digests, which need the files themselves.
    SnapshotFileMap candidate_files = CORVANE_TRY(read_snapshot_tree(candidate));
    SnapshotFileMap local_files = CORVANE_TRY(read_snapshot_tree(local_revision));
    const SnapshotReviewedSyncIntent& reviewed = *record.reviewed;
    std::string local_digest = checks_->snapshot_digest(local_files);
    const auto& protection = reviewed.protection.protection;
    if (const auto* cloud = std::get_if<SnapshotPendingProtection::CloudVersion>(&protection)) {
      // The protected commit must lie in the candidate's history and hold the same files as the
      // local revision, so the local content stays reachable through the candidate.
      CORVANE_TRY(require_ancestor(cloud->protected_revision, candidate));
      SnapshotFileMap protected_files = CORVANE_TRY(read_snapshot_tree(cloud->protected_revision));
      if (checks_->snapshot_digest(protected_files) != local_digest) {
        return snapshot_git_failure(GitKind::RepositoryInvalid);
      }
    } else if (const auto* backup =
                   std::get_if<SnapshotPendingProtection::LocalBackup>(&protection)) {
      if (!is_protected_revision_form(*backup))
        return snapshot_git_failure(GitKind::RepositoryInvalid);
    }
    // When a past version was selected, the candidate must hold exactly that version's files, and
    // the lookup must belong to the record's account and generation.
    if (reviewed.selected) {
      const SnapshotHistoryLookup& selected = *reviewed.selected;
      if (!sync_contracts::verify_history_version_response(selected, record.binding.account_id,
                                                           selected.version.revision) ||
          selected.generation != record.binding.generation ||
          checks_->snapshot_digest(candidate_files) != selected.version.snapshot_digest) {
        return snapshot_git_failure(GitKind::RepositoryInvalid);
      }
    }
  }
  // Makes the later push a plain step forward from the expected remote head; push_candidate
  // demands the same ancestry.
  if (record.expected_remote)
    CORVANE_TRY(require_ancestor(record.expected_remote->text(), candidate));
  // The fallback has to form one line: its local revision, then its accepted revision, then the
  // candidate, each an ancestor of the next or equal to it.
  if (record.fallback) {
    const std::string& fallback_local = record.fallback->local_revision.text();
    const std::string& fallback_accepted = record.fallback->accepted_revision.text();
    CORVANE_TRY(verify_revision_files(*this, fallback_local));
    CORVANE_TRY(verify_revision_files(*this, fallback_accepted));
    CORVANE_TRY(require_ancestor(fallback_local, fallback_accepted));
    CORVANE_TRY(require_ancestor(fallback_accepted, candidate));
  }
  return {};
}

// Expects the operation lock to be held. resolved_pin may be null and is written only when a
// record is returned. Without a record file the pin is not looked at, so a leftover one goes
// unnoticed here.
SnapshotGitResult<std::optional<SnapshotPendingSync>> LocalSnapshotRepository::load_pending_sync(
    std::optional<std::string>* resolved_pin) {
  CORVANE_TRY(check_layout());
  std::optional<std::string> bytes = CORVANE_TRY(
      read_repository_file(context_.repository_directory / std::string(k_pending_sync_file)));
  if (!bytes) return std::nullopt;
  auto record = read_pending_sync_json(*bytes);
  if (!record) return snapshot_git_failure(GitKind::RepositoryInvalid);
  CORVANE_TRY(check_pending_sync_in_repository(*record));
  std::optional<std::string> pin = CORVANE_TRY(resolve_reference(*this, k_pending_sync_ref));
  if (!pin) return snapshot_git_failure(GitKind::RepositoryInvalid);
  // The pin may be the candidate or any descendant of it, for instance a joining commit made by
  // pin_revision. A pin that does not reach the candidate invalidates the record.
  std::optional<std::string> base = CORVANE_TRY(merge_base(record->candidate.text(), *pin));
  if (base != record->candidate.text()) return snapshot_git_failure(GitKind::RepositoryInvalid);
  if (resolved_pin) *resolved_pin = std::move(pin);
  return std::move(*record);
}

// Returns a commit from which both inputs can be reached. In a line A, B, C, base A with revision
// C gives C, and base C with revision A also gives C. For two forked commits it writes a new one
// with both as parents.
SnapshotGitResult<std::string> LocalSnapshotRepository::pin_revision(
    const std::optional<std::string>& base, const std::string& revision) {
  if (!base) return revision;
  std::optional<std::string> common = CORVANE_TRY(merge_base(*base, revision));
  if (common == *base) return revision;
  if (common == revision) return *base;
  // The joining commit reuses the revision's files; what counts for the pin is its two parents.
  SnapshotFileMap files = CORVANE_TRY(read_snapshot_tree(revision));
  const std::string parents[] = {*base, revision};
  return write_snapshot_commit(files, parents,
                               SnapshotCommitRequest{std::string(k_pin_commit_message), 0});
}

SnapshotGitResult<std::optional<SnapshotPendingSync>> LocalSnapshotRepository::read_pending_sync() {
  return under_operation_lock([this] { return load_pending_sync(); });
}

SnapshotGitResult<void> LocalSnapshotRepository::pin_pending_sync(
    const std::optional<SnapshotPendingSync>& expected, const SnapshotPendingSync& record) {
  return under_operation_lock([&]() -> SnapshotGitResult<void> {
    std::optional<std::string> loaded_pin;
    std::optional<SnapshotPendingSync> current = CORVANE_TRY(load_pending_sync(&loaded_pin));
    // An empty expected value means that the caller believes no record is stored, so a record
    // found here is a changed head as well.
    if (current != expected) return snapshot_git_failure(GitKind::HeadChanged);
    CORVANE_TRY(check_pending_sync_in_repository(record));
    auto text = serialize_pending_sync(record);
    if (!text) return snapshot_git_failure(GitKind::Unavailable);
    // Nothing larger than its reader accepts is stored: such a record could never be read,
    // pinned over or cleared again.
    if (text->size() > k_pending_sync_max_bytes)
      return snapshot_git_failure(GitKind::ResourceLimit);

    // The operation lock and the binding's keep the pin a loaded record was read with; without
    // a record, one left by an interrupted clear may be there.
    std::optional<std::string> pin =
        current ? std::move(loaded_pin) : CORVANE_TRY(resolve_reference(*this, k_pending_sync_ref));
    // Git takes an old value of 40 zeros to mean that the reference must not exist yet. With the
    // real old value, the update fails if the reference has moved since it was read.
    std::string old_value = pin ? *pin : std::string(40, '0');
    // Taken in two steps so that the result reaches the old pin, the local revision and the
    // candidate. If the old pin P leads to L and L to C, the steps give L and then C, and no extra
    // commit is written.
    std::string first = CORVANE_TRY(pin_revision(pin, record.local_revision.text()));
    std::string second = CORVANE_TRY(pin_revision(first, record.candidate.text()));
    CORVANE_TRY(run_git_stdout(context_, git_command(context_)
                                             .args({"update-ref", "--no-deref"})
                                             .value(k_pending_sync_ref)
                                             .value(second)
                                             .value(old_value)));
    // The reference moved first: if the file cannot be replaced, the previous record still
    // reads back, because the new pin also reaches the old one.
    if (!platform::replace_file_durably(
            context_.repository_directory / std::string(k_pending_sync_file), *text, 0600)) {
      return snapshot_git_failure(GitKind::Unavailable);
    }
    return {};
  });
}

SnapshotGitResult<void> LocalSnapshotRepository::clear_pending_sync(
    const SnapshotPendingSync& expected) {
  return under_operation_lock([&]() -> SnapshotGitResult<void> {
    // A loaded record was read with its pin, which the locks keep.
    std::optional<std::string> pin;
    std::optional<SnapshotPendingSync> current = CORVANE_TRY(load_pending_sync(&pin));
    if (!current || *current != expected) return snapshot_git_failure(GitKind::HeadChanged);
    if (!pin) return snapshot_git_failure(GitKind::RepositoryInvalid);
    // If the work stops after this removal, the next load finds no record, and pin_pending_sync
    // takes up the leftover pin as its old value.
    if (!platform::remove_file(context_.repository_directory / std::string(k_pending_sync_file))) {
      return snapshot_git_failure(GitKind::Unavailable);
    }
    // Passing the pin as the old value makes Git delete the reference only if it still names the
    // commit read with the record.
    CORVANE_TRY(run_git_stdout(context_, git_command(context_)
                                             .args({"update-ref", "--no-deref", "-d"})
                                             .value(k_pending_sync_ref)
                                             .value(*pin)));
    return {};
  });
}

}  // namespace corvane::host_services
