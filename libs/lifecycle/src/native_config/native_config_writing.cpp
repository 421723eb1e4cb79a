#include "corvane/lifecycle/native_config/native_config_writing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ranges>

#include "corvane/base/try.hpp"
#include "corvane/lifecycle/entries/entry_primitives.hpp"
#include "corvane/lifecycle/native_config/entry_backup_steps.hpp"
#include "corvane/lifecycle/native_config/native_config_files.hpp"
#include "corvane/lifecycle/native_config/native_config_planning.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/platform/fs/unique_fd.hpp"

namespace corvane::lifecycle::native_config {
namespace {

base::MessageResult<void> sync_parent(const std::filesystem::path& path) {
  if (!path.has_parent_path()) return {};
  return flush_entry_folder(path.parent_path());
}

// Writes `after` to a new staging file and gives its identity.
base::MessageResult<persistence::EntryIdentity> stage_text(const persistence::FileTarget& target,
                                                           const std::string& after) {
  // Created with the usual permissions for a new file; a file being replaced lends its own bits.
  platform::UniqueFd file(
      ::open(target.staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file.valid()) return persistence::fail(k_native_config_unwritable);
  if (auto existing = platform::resolve_entry(target.path)) {
    if (::fchmod(file.get(), existing->mode & 07777) != 0)
      return persistence::fail(k_native_config_unwritable);
  }
  if (!platform::write_all_fd(file.get(), after) || ::fsync(file.get()) != 0) {
    return persistence::fail(k_native_config_unwritable);
  }
  auto status = platform::status_of_fd(file.get());
  if (!status) return std::unexpected(status.error().message);
  CORVANE_TRY(sync_parent(target.staging));
  return persistence::entry_identity_of(status->identity);
}

// A staging file this change began to write before its identity reached the journal: a plain
// file with no other name, holding the start of the planned text. Anything else at that name
// is not ours.
base::MessageResult<bool> is_unrecorded_own_staging(const persistence::FileTarget& target) {
  if (!target.after) return false;
  auto status = platform::inspect_entry(target.staging);
  if (!status || !status->is_regular_file() || status->link_count != 1) return false;
  const auto text = read_native_config_file(target.home, target.staging);
  if (!text || !*text) return false;
  return target.after->starts_with(**text);
}

base::MessageResult<void> remove_file_or_conflict(const std::filesystem::path& path) {
  if (!platform::remove_file(path)) return persistence::fail(k_recovery_conflict);
  CORVANE_TRY(sync_parent(path));
  return {};
}

}  // namespace

base::MessageResult<bool> is_staged_file(const persistence::FileTarget& target,
                                         const std::filesystem::path& path) {
  if (!platform::inspect_entry(path)) return false;
  auto identity = platform::read_file_identity(path);
  if (!identity) return std::unexpected(identity.error().message);
  if (!target.staged || !persistence::entry_identity_matches(*target.staged, *identity))
    return false;
  const auto text = CORVANE_TRY(read_native_config_file(target.home, path));
  return text == target.after;
}

base::MessageResult<void> native_backup_matches(const persistence::FileTarget& target) {
  if (!target.backup) return {};
  if (!CORVANE_TRY(entry_exists(target.backup->backup))) return {};
  const auto text = CORVANE_TRY(read_native_config_file(target.home, target.backup->backup));
  if (text != target.before) return persistence::fail(k_recovery_conflict);
  return {};
}

base::MessageResult<void> write_native_config_files(persistence::SubagentConfigJournal& journal,
                                                    const PersistJournal& persist) {
  for (auto& directory : journal.directories) {
    if (!platform::make_directory(directory.path))
      return persistence::fail(k_native_config_unwritable);
    CORVANE_TRY(sync_parent(directory.path));
    directory.identity = CORVANE_TRY(read_entry_identity(directory.path));
    CORVANE_TRY(persist(journal));
  }
  for (auto& target : journal.files) {
    CORVANE_TRY(validate_native_config_path(target.home, target.path));
    if (target.after) {
      target.staged = CORVANE_TRY(stage_text(target, *target.after));
      CORVANE_TRY(persist(journal));
    }
    const auto current = CORVANE_TRY(read_native_config_file(target.home, target.path));
    if (current != target.before) return persistence::fail(k_subagent_state_stale);
    if (target.backup) {
      CORVANE_TRY(move_entry_to_backup(*target.backup));
      CORVANE_TRY(native_backup_matches(target));
    }
    if (target.after) {
      if (!platform::make_hard_link(target.staging, target.path)) {
        return persistence::fail(k_recovery_conflict);
      }
      CORVANE_TRY(sync_parent(target.path));
    }
  }
  return {};
}

base::MessageResult<void> check_native_files_unchanged(
    const persistence::SubagentConfigJournal& journal) {
  for (const auto& target : journal.files) {
    const auto text = CORVANE_TRY(read_native_config_file(target.home, target.path));
    if (text) {
      if (!target.after || *target.after != *text) return persistence::fail(k_recovery_conflict);
      if (!CORVANE_TRY(is_staged_file(target, target.path)))
        return persistence::fail(k_recovery_conflict);
    } else if (target.after) {
      return persistence::fail(k_recovery_conflict);
    }
    CORVANE_TRY(native_backup_matches(target));
  }
  return {};
}

namespace {

// Whether the staging file is still the second name of the file written at the target's path:
// the file is the one staged and the path still names it. An edit made there since (an editor
// that writes in place, the agent itself) changed that one file under both names, and taking the
// staging name away leaves the edit where it was made.
base::MessageResult<bool> is_second_name_of_written_file(const persistence::FileTarget& target) {
  if (!target.staged || !platform::inspect_entry(target.path)) return false;
  auto staging = platform::read_file_identity(target.staging);
  if (!staging) return std::unexpected(staging.error().message);
  auto written = platform::read_file_identity(target.path);
  if (!written) return std::unexpected(written.error().message);
  return persistence::entry_identity_matches(*target.staged, *staging) &&
         persistence::entry_identity_matches(*target.staged, *written);
}

}  // namespace

base::MessageResult<void> finish_native_config_files(
    const persistence::SubagentConfigJournal& journal) {
  for (const auto& target : journal.files) {
    CORVANE_TRY(validate_native_config_path(target.home, target.path));
    CORVANE_TRY(native_backup_matches(target));
    if (platform::inspect_entry(target.staging)) {
      if (!CORVANE_TRY(is_staged_file(target, target.staging)) &&
          !CORVANE_TRY(is_second_name_of_written_file(target)))
        return persistence::fail(k_recovery_conflict);
      CORVANE_TRY(remove_file_or_conflict(target.staging));
    }
    if (target.backup && !remove_entry_backup(*target.backup))
      return persistence::fail(k_recovery_conflict);
  }
  return {};
}

base::MessageResult<void> roll_back_native_config_files(
    const persistence::SubagentConfigJournal& journal) {
  for (const auto& target : journal.files | std::views::reverse) {
    CORVANE_TRY(validate_native_config_path(target.home, target.path));
    if (target.staged) {
      if (CORVANE_TRY(is_staged_file(target, target.path))) {
        CORVANE_TRY(remove_file_or_conflict(target.path));
      }
      if (platform::inspect_entry(target.staging)) {
        if (!CORVANE_TRY(is_staged_file(target, target.staging)))
          return persistence::fail(k_recovery_conflict);
        CORVANE_TRY(remove_file_or_conflict(target.staging));
      }
    } else if (platform::inspect_entry(target.staging)) {
      // Interrupted between creating the staging file and journaling its identity: the file
      // is ours only when nothing but the start of our own text is in it.
      if (!CORVANE_TRY(is_unrecorded_own_staging(target)))
        return persistence::fail(k_recovery_conflict);
      CORVANE_TRY(remove_file_or_conflict(target.staging));
    }
    if (!target.backup) {
      if (CORVANE_TRY(read_native_config_file(target.home, target.path))) {
        return persistence::fail(k_recovery_conflict);
      }
    } else if (!restore_entry_from_backup(*target.backup)) {
      return persistence::fail(k_recovery_conflict);
    }
  }
  for (const auto& directory : journal.directories | std::views::reverse) {
    auto status = platform::inspect_entry(directory.path);
    if (!status) continue;
    // Without an identity the folder was made just before an interruption, under a name that
    // planning found free: it goes only while it is an empty folder, which loses nothing.
    if (!directory.identity && !status->is_directory()) continue;
    if (directory.identity &&
        !persistence::entry_identity_matches(*directory.identity, status->identity)) {
      continue;
    }
    if (auto removed = platform::remove_empty_directory(directory.path); !removed) {
      if (removed.error().code == ENOTEMPTY || removed.error().code == EEXIST) continue;
      return persistence::fail(k_recovery_conflict);
    }
    CORVANE_TRY(sync_parent(directory.path));
  }
  return {};
}

}  // namespace corvane::lifecycle::native_config
