/*
 * Moves an entry aside to a backup path and later puts it back or deletes it. Planning records the
 * file identity of the entry, and each later step checks that identity before it moves or removes
 * an object, so a different object under the same name is left alone. An occupied target or a
 * wrong object is answered with the recovery-required text.
 */
#include "corvane/persistence/lifecycle/native_config/entry_backup_steps.hpp"

#include <fmt/format.h>

#include "corvane/base/try.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/file_ops.hpp"

namespace corvane::persistence::native_config {
namespace {

std::unexpected<std::string> recovery_required() {
  return std::unexpected(std::string(k_application_recovery_required));
}

// Whether the entry at `path` exists and carries `expected`; errors of the identity read count
// as a different object.
MessageResult<bool> has_identity(const std::filesystem::path& path, const EntryIdentity& expected) {
  if (!CORVANE_TRY(entry_exists(path))) return false;
  auto identity = platform::read_file_identity(path);
  if (!identity) return std::unexpected(identity.error().message);
  return entry_identity_matches(expected, *identity);
}

// Moves an object without ever replacing one at the target.
MessageResult<void> rename_free(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
  auto renamed = platform::rename_no_replace(from, to);
  if (!renamed) {
    // The callers check that the target is free, but it can be taken between that check and the
    // rename. The collision is then reported just like a failed check.
    if (renamed.error().kind() == platform::FsErrorKind::already_exists) return recovery_required();
    return std::unexpected(renamed.error().message);
  }
  // The rename has already taken effect, so a failed directory sync is not reported. A move from
  // /a/x to /a/y syncs /a once; one from /a/x to /b/x syncs /b and then /a.
  if (to.has_parent_path()) (void)platform::sync_directory(to.parent_path());
  if (from.has_parent_path() && from.parent_path() != to.parent_path()) {
    (void)platform::sync_directory(from.parent_path());
  }
  return {};
}

}  // namespace

MessageResult<bool> entry_exists(const std::filesystem::path& path) {
  auto status = platform::inspect_entry(path);
  if (status) return true;
  // Only a not-found status means absent. Other errors, such as denied access, are passed on so
  // that an unreadable path is not taken for a free one.
  if (status.error().is_not_found()) return false;
  return std::unexpected(status.error().message);
}

MessageResult<EntryIdentity> read_entry_identity(const std::filesystem::path& path) {
  auto identity = platform::read_file_identity(path);
  if (!identity) return std::unexpected(identity.error().message);
  return entry_identity_of(*identity);
}

MessageResult<EntryBackup> new_entry_backup(const std::filesystem::path& entry,
                                            const std::filesystem::path& backup) {
  if (CORVANE_TRY(entry_exists(backup))) return recovery_required();
  // The identity is taken before the move. A rename keeps it, so the same value identifies the
  // object at either path.
  const EntryIdentity original = CORVANE_TRY(read_entry_identity(entry));
  return EntryBackup{entry, backup, original};
}

MessageResult<EntryBackup> plan_entry_backup(const std::filesystem::path& entry,
                                             std::string_view operation_id, std::size_t index) {
  // The id becomes part of a file name, and a parsed UUID cannot bring in path separators.
  if (!base::Uuid::parse(operation_id)) {
    return std::unexpected(std::string(k_invalid_application_request));
  }
  // A bare name has no parent path and a root is its own parent; neither has a folder that could
  // hold the backup beside it.
  if (!entry.has_parent_path() || entry.parent_path() == entry) {
    return std::unexpected(std::string(k_entry_has_no_parent));
  }
  // The backup lies beside the entry, so the move stays within one folder. Entry /a/tool with
  // index 0 gets /a/.corvane-ID-0-disabled, where ID is the operation id; the index keeps several
  // entries of one operation apart.
  const auto backup =
      entry.parent_path() / fmt::format(".corvane-{}-{}-disabled", operation_id, index);
  return new_entry_backup(entry, backup);
}

MessageResult<void> move_entry_to_backup(const EntryBackup& backup) {
  if (!CORVANE_TRY(has_identity(backup.entry, backup.original))) return recovery_required();
  if (CORVANE_TRY(entry_exists(backup.backup))) return recovery_required();
  return rename_free(backup.entry, backup.backup);
}

MessageResult<void> remove_entry_backup(const EntryBackup& backup) {
  // A missing backup counts as already removed, so the step can be repeated.
  if (!CORVANE_TRY(entry_exists(backup.backup))) return {};
  if (!CORVANE_TRY(has_identity(backup.backup, backup.original))) return recovery_required();
  return remove_entry_path(backup.backup);
}

MessageResult<void> restore_entry_from_backup(const EntryBackup& backup) {
  const bool backup_there = CORVANE_TRY(entry_exists(backup.backup));
  // With no backup, the entry was either never moved or is already restored. Both are fine if the
  // original object is at its place; otherwise it is at neither path and recovery is required.
  if (!backup_there) {
    if (CORVANE_TRY(has_identity(backup.entry, backup.original))) return {};
    return recovery_required();
  }
  if (!CORVANE_TRY(has_identity(backup.backup, backup.original))) return recovery_required();
  // Something new may have appeared at the entry while the original was set aside. It is not
  // overwritten, and the backup stays where it is.
  if (CORVANE_TRY(entry_exists(backup.entry))) return recovery_required();
  return rename_free(backup.backup, backup.entry);
}

}  // namespace corvane::persistence::native_config
