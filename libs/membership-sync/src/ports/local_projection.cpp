/*
 * Turns the local account state into snapshot files and protects that state with a backup. A
 * capture holds a signed-in session while the state is written into an in-memory file map. That
 * map can be exported to a destination, and the exporter's receipt becomes the protection that
 * protection_receipt_of records. Later, verify_saved_protection reads the export back and compares
 * its digest with the expected one. Errors of the session, capture and export steps are turned
 * into SnapshotSyncStepError, so callers see one error type for them.
 */
#include "corvane/membership_sync/ports/local_projection.hpp"

#include <variant>
#include <vector>

#include "corvane/base/try.hpp"
#include "corvane/host_services/account/session_operations.hpp"
#include "corvane/persistence/snapshot/captured_snapshot_writer.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"
#include "ports/progress_forwarding.hpp"

namespace corvane::membership_sync {
namespace {

namespace fs = std::filesystem;
namespace sf = snapshot_format;
using ExportFailure = SnapshotSyncStepError::ExportFailure;
using ExportKind = host_services::SnapshotExportError::Kind;

// The captured tree collected into a file map, each content file's bytes read once.
class FileMapSink final : public persistence::SnapshotFileSink {
 public:
  // Opens the entry for a path, creating it if needed. If a path comes twice, the second call
  // reuses the entry and its clear drops the earlier bytes, so contents are replaced and not
  // joined.
  persistence::CaptureResult<void> begin_file(std::string_view path, bool executable,
                                              std::uint64_t size) override {
    sf::SnapshotFile& file = files_[std::string(path)];
    file.executable = executable;
    // Points into the map entry so that write can append without a lookup. write uses the pointer
    // unchecked, which is why it may only be called between begin_file and end_file.
    current_ = &file.bytes.edit();
    current_->clear();
    current_->reserve(size);
    return {};
  }
  persistence::CaptureResult<void> write(std::string_view bytes) override {
    current_->append(bytes);
    return {};
  }
  persistence::CaptureResult<void> end_file() override {
    current_ = nullptr;
    return {};
  }
  // Moves the map out, so it is called once, after the last file has ended.
  sf::SnapshotFiles take() { return std::move(files_); }

 private:
  sf::SnapshotFiles files_;
  std::string* current_ = nullptr;
};

// Nothing reads the lease; owning it is the purpose. The session stays held for as long as the
// caller keeps this object, and is let go with it.
class HeldAccountSession final : public SignedInSession {
 public:
  explicit HeldAccountSession(host_services::SessionLease lease) : lease_(std::move(lease)) {}

 private:
  host_services::SessionLease lease_;
};

BackupStep backup_step_of(host_services::ExportPhase phase) {
  switch (phase) {
    case host_services::ExportPhase::write:
      return BackupStep::write;
    case host_services::ExportPhase::verify:
      return BackupStep::verify;
    case host_services::ExportPhase::read:
      return BackupStep::read;
  }
  // Reached only when phase holds none of the listed values; such progress is counted as writing.
  return BackupStep::write;
}

}  // namespace

host_services::ExportProgress export_progress_of(const BackupProgressObserver& progress) {
  if (!progress) return {};
  return [&progress](host_services::ExportPhase phase, std::uint64_t done, std::uint64_t total) {
    progress(BackupProgress{backup_step_of(phase), done, total});
  };
}

std::expected<std::unique_ptr<SignedInSession>, AccountError>
AccountSignedInSessions::load_signed_in_session(
    const host_services::SyncCredential& identity) const {
  const host_services::FreshSession fresh{identity.account_id, identity.device_id,
                                          identity.access_token};
  auto lease = host_services::load_signed_in_session(*service_, fresh);
  if (!lease) return std::unexpected(lease.error());
  return std::make_unique<HeldAccountSession>(std::move(*lease));
}

// An absent backup is recorded as an explicit DirectOverwrite, so the receipt still states which
// of the two ways was taken.
sync_contracts::SnapshotImportProtectionReceipt protection_receipt_of(
    const LocalProtection& protection) {
  using Receipt = sync_contracts::SnapshotImportProtectionReceipt;
  if (!protection) return Receipt{Receipt::DirectOverwrite{}};
  return Receipt{*protection};
}

// The caller's error carries only the failure category; whatever else the exporter's error holds
// is dropped here.
SnapshotSyncStepError export_step_error(const host_services::SnapshotExportError& error) {
  switch (error.kind()) {
    case ExportKind::DestinationManaged:
      return SnapshotSyncStepError::export_failure(ExportFailure::DestinationManaged);
    case ExportKind::DestinationExists:
      return SnapshotSyncStepError::export_failure(ExportFailure::DestinationExists);
    case ExportKind::Storage:
      return SnapshotSyncStepError::export_failure(ExportFailure::StorageUnavailable);
    case ExportKind::Invalid:
      return SnapshotSyncStepError::export_failure(ExportFailure::BackupUnreadable);
    case ExportKind::Snapshot:
      return SnapshotSyncStepError::export_failure(ExportFailure::BackupNotSnapshot);
  }
  // A kind outside the listed ones is reported as unavailable storage.
  return SnapshotSyncStepError::export_failure(ExportFailure::StorageUnavailable);
}

persistence::CaptureResult<sf::SnapshotFiles> encode_local_projection(SnapshotSyncPorts& ports) {
  const persistence::SnapshotCapture captured =
      CORVANE_TRY(ports.state->capture_local_snapshot(*ports.source_exporter));
  FileMapSink sink;
  // If writing fails midway, the early return drops the sink with its partial files, so callers
  // get a full map or an error.
  CORVANE_TRY(persistence::write_captured_snapshot(captured, sink));
  return sink.take();
}

std::expected<sf::SnapshotFiles, SnapshotSyncStepError> capture_local_projection(
    SnapshotSyncPorts& ports, const SignedInSessionSource& sessions,
    const host_services::SyncCredential& identity) {
  // The session stays in this local variable until the function returns, so the lease covers the
  // whole capture. Discarding the result after the check would end it before the state is read.
  auto session = sessions.load_signed_in_session(identity);
  if (!session) return std::unexpected(SnapshotSyncStepError::account(session.error()));
  auto files = encode_local_projection(ports);
  if (!files) return std::unexpected(SnapshotSyncStepError::capture(std::move(files).error()));
  return std::move(*files);
}

std::expected<LocalProtection, SnapshotSyncStepError> export_local_backup(
    SnapshotSyncPorts& ports, const std::optional<fs::path>& destination,
    const sf::SnapshotFiles& files, const lifecycle::AgentSet& agents,
    const BackupProgressObserver& progress) {
  // No destination means no backup was asked for. That is a success with an empty protection, and
  // the exporter is not called.
  if (!destination) return LocalProtection{};
  auto roots = ports.state->collect_backup_roots();
  if (!roots) return std::unexpected(SnapshotSyncStepError::capture(std::move(roots).error()));
  // The exporter takes a single list of roots, so the agents' directories are added to those the
  // state port reports.
  for (fs::path& root : agents.agent_roots()) roots->push_back(std::move(root));
  // The progress function refers to the caller's observer, which outlives this call; it must not
  // be kept beyond it.
  auto receipt =
      ports.exporter->export_snapshot(*destination, files, *roots, export_progress_of(progress));
  if (!receipt) return std::unexpected(export_step_error(receipt.error()));
  return LocalBackupProtection{*destination, std::move(*receipt)};
}

std::expected<void, SnapshotSyncError> verify_saved_protection(
    SnapshotSyncPorts& ports, const sync_contracts::SnapshotPendingProtection& protection,
    std::string_view expected_digest) {
  const auto* backup =
      std::get_if<sync_contracts::SnapshotPendingProtection::LocalBackup>(&protection.protection);
  // Only a local backup leaves something on disk to check; any other protection passes at once.
  if (backup == nullptr) return {};
  const auto unavailable =
      std::unexpected(SnapshotSyncError(SnapshotSyncError::Kind::SavedProtectionUnavailable));
  // The exporter's own reason (a checksum, an unlisted file) is not the user's concern here:
  // the protection the operation relies on is gone either way.
  auto files = ports.exporter->read_export(backup->destination);
  if (!files) return unavailable;
  // A readable export is not enough. It must also hold the expected snapshot, since an intact
  // backup of different content does not protect this one.
  if (sf::snapshot_digest(*files) != expected_digest) return unavailable;
  return {};
}

}  // namespace corvane::membership_sync
