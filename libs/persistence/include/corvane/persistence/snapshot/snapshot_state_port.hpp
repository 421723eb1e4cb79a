// The state store as the account snapshot sync engine sees it for capturing: the backup roots,
// and the local library captured into a snapshot.
//
// capture_local_snapshot takes mutation.lock (refusing unfinished mutations), reads every row
// the snapshot needs in one "BEGIN DEFERRED" transaction, gives the connection back, reads the
// skills' stored content back under mutation.lock, and gives that back too before a source
// provider is asked for a portable configuration: an export may be an extension call of several
// seconds, and neither other users of the database nor managed changes wait for it.
//
// Thread-safety: each call runs on its caller's (blocking) thread; calls on several threads
// exclude each other and every managed change through mutation.lock while they read.
#pragma once

#include <filesystem>
#include <vector>

#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/snapshot/snapshot_capture.hpp"

namespace corvane::persistence {

// With `bytes` held, every content file's bytes stay in the capture as they were read.
CaptureResult<SnapshotCapture> capture_local_snapshot(
    const StateStore& store, SourceConfigurationExporter& source_exporter,
    CapturedBytes bytes = CapturedBytes::left_in_store);

class SnapshotStatePort {
 public:
  virtual ~SnapshotStatePort() = default;
  virtual CaptureResult<std::vector<std::filesystem::path>> collect_backup_roots() = 0;
  virtual CaptureResult<SnapshotCapture> capture_local_snapshot(
      SourceConfigurationExporter& source_exporter) = 0;
  // The same holding every content file's bytes, for a caller that needs the whole tree: the
  // store is read once. A port that cannot hold them gives the capture without, whose files the
  // writer reads from the store.
  virtual CaptureResult<SnapshotCapture> capture_local_snapshot_with_content(
      SourceConfigurationExporter& source_exporter) {
    return capture_local_snapshot(source_exporter);
  }
};

class StoreSnapshotStatePort final : public SnapshotStatePort {
 public:
  explicit StoreSnapshotStatePort(const StateStore& store) : store_(&store) {}

  CaptureResult<std::vector<std::filesystem::path>> collect_backup_roots() override;
  CaptureResult<SnapshotCapture> capture_local_snapshot(
      SourceConfigurationExporter& source_exporter) override;
  CaptureResult<SnapshotCapture> capture_local_snapshot_with_content(
      SourceConfigurationExporter& source_exporter) override;

 private:
  const StateStore* store_;
};

}  // namespace corvane::persistence
