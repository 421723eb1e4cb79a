/*
 * Keeps the latest sync activity of each owner in a JSON file of its own below the store's root.
 * Loading and recording both start with find_activity_file, which creates the folder for a write
 * but not for a read. Recording is a compare-and-swap: under a lock it loads the stored activity
 * again, compares it with the one the caller expected, and only then replaces the file.
 */
#include "corvane/host_services/account/sync_activity_store.hpp"

#include <cerrno>
#include <system_error>

#include "corvane/base/sha256.hpp"
#include "corvane/json/document.hpp"
#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/platform/fs/private_file.hpp"
#include "corvane/platform/lock/file_lock.hpp"

namespace corvane::host_services {
namespace {

std::unexpected<SnapshotBaselineError> failure(SnapshotBaselineError error) {
  return std::unexpected(error);
}

struct ActivityFile {
  std::filesystem::path folder;
  std::filesystem::path file;  // empty when the folder does not exist
};

std::expected<ActivityFile, SnapshotBaselineError> find_activity_file(
    const std::filesystem::path& root, const SnapshotSyncOwner& owner, bool create) {
  CORVANE_TRY(owner.validate());
  std::error_code error;
  const std::filesystem::path canonical_root = std::filesystem::canonical(root, error);
  if (error) return failure(SnapshotBaselineError::StorageUnavailable);
  const std::filesystem::path folder = canonical_root / k_sync_activity_folder;
  if (create) {
    auto made = platform::make_directory(folder, 0700);
    // A folder left by an earlier write is no error. Whether the existing entry really is a
    // directory is settled by the inspection below.
    if (!made && made.error().kind() != platform::FsErrorKind::already_exists) {
      return failure(SnapshotBaselineError::StorageUnavailable);
    }
  }
  auto status = platform::inspect_entry(folder);
  if (!status) {
    if (status.error().is_not_found()) {
      // For a write, a folder missing right after its creation is a storage error. For a read it
      // means that nothing has been recorded, which the empty file path tells load_activity.
      if (create) return failure(SnapshotBaselineError::StorageUnavailable);
      return ActivityFile{folder, {}};
    }
    return failure(SnapshotBaselineError::Invalid);
  }
  if (!status->is_directory()) return failure(SnapshotBaselineError::Invalid);
  // The folder must be exactly where it is named, not reached through a link above it.
  const std::filesystem::path canonical_folder = std::filesystem::canonical(folder, error);
  if (error) return failure(SnapshotBaselineError::StorageUnavailable);
  if (canonical_folder != folder) return failure(SnapshotBaselineError::Invalid);
  // Hashing the owner's JSON gives a fixed-length name of 64 hex digits plus ".json", so no
  // account, device or origin text ends up in the path.
  const std::string name = base::sha256_hex(serialize_sync_owner(owner)) + ".json";
  return ActivityFile{folder, folder / name};
}

std::expected<std::optional<SnapshotSyncActivity>, SnapshotBaselineError> load_file(
    const std::filesystem::path& file, const SnapshotSyncOwner& owner) {
  auto status = platform::inspect_entry(file);
  if (!status) {
    if (status.error().is_not_found()) return std::optional<SnapshotSyncActivity>();
    return failure(SnapshotBaselineError::Invalid);
  }
  if (!status->is_regular_file() || status->size > k_activity_file_limit) {
    return failure(SnapshotBaselineError::Invalid);
  }
  // Read-only and without following a link: a reader must never create the file.
  auto opened = platform::open_nofollow(file);
  if (!opened) return failure(SnapshotBaselineError::Invalid);
  // The path may name a different entry by the time it is opened, so the type is checked again on
  // the descriptor that is actually read.
  auto opened_status = platform::status_of_fd(opened->get());
  if (!opened_status || !opened_status->is_regular_file()) {
    return failure(SnapshotBaselineError::Invalid);
  }
  auto bytes = platform::read_all_fd(opened->get(), k_activity_file_limit);
  if (!bytes) {
    // EFBIG means more bytes than the limit despite the size check above, which counts as bad
    // content; other read errors count as storage trouble.
    return failure(bytes.error().code == EFBIG ? SnapshotBaselineError::Invalid
                                               : SnapshotBaselineError::StorageUnavailable);
  }
  auto activity = parse_sync_activity_json(*bytes);
  // The file name alone does not prove whose record is inside, so the stored owner must equal the
  // one asked for. A zero time is refused, while an absent last success is accepted.
  if (!activity || activity->owner != owner || activity->last_attempt_at == 0 ||
      (activity->last_success_at && *activity->last_success_at == 0)) {
    return failure(SnapshotBaselineError::Invalid);
  }
  return std::optional<SnapshotSyncActivity>(std::move(*activity));
}

// Turns X.json into X.lock in the same folder. The lock has its own file because the record's file
// is replaced by a write.
std::filesystem::path lock_path_of(std::filesystem::path file) {
  return file.replace_extension("lock");
}

}  // namespace

std::expected<std::optional<SnapshotSyncActivity>, SnapshotBaselineError>
SyncActivityStore::load_activity(const SnapshotSyncOwner& owner) const {
  const ActivityFile found = CORVANE_TRY(find_activity_file(root_, owner, false));
  if (found.file.empty()) return std::optional<SnapshotSyncActivity>();
  return load_file(found.file, owner);
}

std::expected<void, SnapshotBaselineError> SyncActivityStore::record_activity(
    const std::optional<SnapshotSyncActivity>& expected,
    const SnapshotSyncActivity& activity) const {
  const ActivityFile found = CORVANE_TRY(find_activity_file(root_, activity.owner, true));
  auto lock_file = platform::open_regular_file_nofollow(lock_path_of(found.file));
  if (!lock_file) return failure(SnapshotBaselineError::StorageUnavailable);
  // There is no waiting: an empty inner result means that the lock is taken and becomes SyncBusy.
  // The lock must stay in scope until the return, since the comparison and the replacement form
  // one step only while it is held.
  auto lock = platform::try_lock_open_file(std::move(*lock_file));
  if (!lock) return failure(SnapshotBaselineError::StorageUnavailable);
  if (!*lock) return failure(SnapshotBaselineError::SyncBusy);

  const std::optional<SnapshotSyncActivity> stored =
      CORVANE_TRY(load_file(found.file, activity.owner));
  // A first record is written with an empty expected value, which equals the empty result for a
  // missing file. A caller whose copy is out of date gets Stale.
  if (stored != expected) return failure(SnapshotBaselineError::Stale);

  // A text the reader would refuse must never be stored: it would leave the owner's activity
  // unreadable, and so unrecordable, for good.
  const std::string text = serialize_sync_activity(activity);
  if (activity.last_attempt_at == 0 || text.size() > json::k_document_limit) {
    return failure(SnapshotBaselineError::Invalid);
  }
  if (!platform::replace_file_durably(found.file, text, 0600)) {
    return failure(SnapshotBaselineError::StorageUnavailable);
  }
  return {};
}

}  // namespace corvane::host_services
