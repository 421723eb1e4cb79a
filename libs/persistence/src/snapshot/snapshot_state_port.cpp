/*
 * Captures a snapshot of the store in two stages: database rows and content are read under the
 * mutation lock, then the rows are turned into the result with the lock released. The port methods
 * forward to free functions on the store they point to, and differ only in whether content bytes
 * are requested as held.
 */
#include "corvane/persistence/snapshot/snapshot_state_port.hpp"

#include <utility>

#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/snapshot/backup_roots.hpp"

namespace corvane::persistence {
namespace {

// The read transaction of a capture: every failure of the frame classified as a store error.
struct CaptureReadFamily {
  using Error = SnapshotCaptureError;
  static Error lock_poisoned() { return SnapshotCaptureError{.kind = Error::Kind::Failed}; }
  static Error begin_failed(DatabaseError error) {
    return capture_error_from_store(StateStoreError::from_database(std::move(error)));
  }
  static Error commit_failed(DatabaseError error) {
    return capture_error_from_store(StateStoreError::from_database(std::move(error)));
  }
};

}  // namespace

CaptureResult<SnapshotCapture> capture_local_snapshot(const StateStore& store,
                                                      SourceConfigurationExporter& source_exporter,
                                                      CapturedBytes bytes) {
  // Declared outside the block so the rows outlive the lock, whose scope ends before the exporter
  // is used.
  CaptureRows rows;
  {
    auto mutation_lock = lock_without_unfinished_mutations(store);
    if (!mutation_lock) return std::unexpected(capture_error_from_store(mutation_lock.error()));
    // A failure here returns early, and leaving the block releases the lock.
    rows = CORVANE_TRY(with_read_transaction<CaptureReadFamily>(
        store.database(), [](Connection& connection) -> CaptureResult<CaptureRows> {
          return read_capture_rows(connection);
        }));
    // Content is inspected before the lock goes out of scope, so it is examined under the same
    // lock as the rows that refer to it.
    inspect_capture_content(rows, store.content_root(), bytes);
  }
  return capture_account_snapshot(std::move(rows), source_exporter);
}

CaptureResult<std::vector<std::filesystem::path>> StoreSnapshotStatePort::collect_backup_roots() {
  return persistence::collect_backup_roots(*store_);
}

CaptureResult<SnapshotCapture> StoreSnapshotStatePort::capture_local_snapshot(
    SourceConfigurationExporter& source_exporter) {
  // The namespace qualifier is required: unqualified, the name would find this member, which does
  // not take a store.
  return persistence::capture_local_snapshot(*store_, source_exporter);
}

CaptureResult<SnapshotCapture> StoreSnapshotStatePort::capture_local_snapshot_with_content(
    SourceConfigurationExporter& source_exporter) {
  return persistence::capture_local_snapshot(*store_, source_exporter, CapturedBytes::held);
}

}  // namespace corvane::persistence
