#include "corvane/membership_sync/backup/backup_snapshot.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "corvane/base/try.hpp"
#include "corvane/membership_sync/preview/build_import_preview.hpp"
#include "corvane/persistence/snapshot/captured_snapshot_writer.hpp"
#include "corvane/persistence/snapshot/snapshot_state_port.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"
#include "corvane/snapshot_format/snapshot_validation.hpp"
#include "corvane/source_providers/source_provider_id.hpp"
#include "ports/progress_forwarding.hpp"

namespace corvane::membership_sync {
namespace {

namespace fs = std::filesystem;
namespace sf = snapshot_format;
using ExportFailure = SnapshotSyncStepError::ExportFailure;
using ImportKind = sync_contracts::AccountImportError::Kind;

std::unexpected<SnapshotBackupError> backup_not_snapshot() {
  return std::unexpected(SnapshotBackupError::export_failure(ExportFailure::BackupNotSnapshot));
}

std::unexpected<SnapshotBackupError> backup_capture_failed(
    sync_contracts::SnapshotCaptureError error) {
  return std::unexpected(SnapshotBackupError::capture(std::move(error)));
}

std::unexpected<SnapshotBackupError> backup_import_refused(ImportKind kind) {
  return std::unexpected(SnapshotBackupError::import(sync_contracts::AccountImportError(kind)));
}

void report_backup(const BackupProgressObserver& progress, BackupStep step, std::uint64_t done = 0,
                   std::uint64_t total = 0) {
  if (progress) progress(BackupProgress{step, done, total});
}

RestoredSourceConfiguration preview_configuration(lifecycle::RestoredSourceConfiguration restored) {
  return RestoredSourceConfiguration{std::move(restored.provider_key), std::move(restored.locator),
                                     std::move(restored.provider_state),
                                     std::move(restored.metadata)};
}

lifecycle::PreparedSourceConfiguration import_configuration(
    const PreparedSourceConfiguration& prepared) {
  if (const auto* deferred = std::get_if<PreparedSourceConfiguration::Deferred>(&prepared.value)) {
    return {lifecycle::PreparedSourceConfiguration::Deferred{deferred->code}};
  }
  const auto& restored = std::get<RestoredSourceConfiguration>(prepared.value);
  return {lifecycle::RestoredSourceConfiguration{restored.provider_key, restored.locator,
                                                 restored.provider_state, restored.metadata}};
}

// The local library with its content, as the preview compares it.
BackupResult<sf::AccountSnapshot> capture_local_model(SnapshotSyncPorts& ports) {
  auto captured = ports.state->capture_local_snapshot(*ports.source_exporter);
  if (!captured) return backup_capture_failed(std::move(captured).error());
  auto loaded = persistence::load_captured_snapshot(*captured);
  if (!loaded) return backup_capture_failed(std::move(loaded).error());
  return std::move(*loaded);
}

// The target summary of the backup read last, by the SHA-256 of its manifest. The manifest lists
// every file's SHA-256, size and flag and each file read was checked against it, so a backup read
// again with the same manifest is the same snapshot: the import that follows a preview reads and
// checks every file once more, but does not digest the whole snapshot a second time.
class ReadBackups {
 public:
  std::optional<SnapshotTreeSummary> find(std::string_view manifest_sha256) {
    std::lock_guard lock(mutex_);
    if (!last_ || last_->manifest_sha256 != manifest_sha256) return std::nullopt;
    return last_->summary;
  }
  void keep(std::string manifest_sha256, SnapshotTreeSummary summary) {
    std::lock_guard lock(mutex_);
    last_ = Read{std::move(manifest_sha256), std::move(summary)};
  }

 private:
  struct Read {
    std::string manifest_sha256;
    SnapshotTreeSummary summary;
  };
  std::mutex mutex_;
  std::optional<Read> last_;
};

ReadBackups& read_backups() {
  static ReadBackups backups;
  return backups;
}

// A prepared import with the sources of the local library its preview was compared with.
struct PreparedBackup {
  PreparedSnapshotImport prepared;
  // Only the sources: the library's content is let go once the preview is made.
  sf::AccountSnapshot local_sources;
};

// `target` has been validated: a decoded snapshot is. With `manifest_sha256`, it is the backup
// read with that manifest.
BackupResult<PreparedBackup> prepare_validated_import(SnapshotSyncPorts& ports,
                                                      sf::AccountSnapshot target,
                                                      const SourceMappings& mappings,
                                                      const BackupProgressObserver& progress,
                                                      const std::string& manifest_sha256 = {}) {
  for (const auto& [key, mapping] : mappings) {
    if (!target.sources.contains(key)) {
      return std::unexpected(SnapshotBackupError(SnapshotBackupError::Kind::SourceMappingInvalid));
    }
  }
  const std::uint64_t sources = target.sources.size();
  report_backup(progress, BackupStep::prepare, 0, sources);
  const sf::AccountSnapshot local = CORVANE_TRY(capture_local_model(ports));
  const std::optional<SnapshotTreeSummary> known =
      manifest_sha256.empty() ? std::nullopt : read_backups().find(manifest_sha256);
  auto preview =
      known ? build_import_preview(local, target, *known) : build_import_preview(local, target);
  if (!preview) return backup_not_snapshot();
  if (!manifest_sha256.empty() && !known) {
    read_backups().keep(
        manifest_sha256,
        SnapshotTreeSummary{preview->target_digest, preview->target_files, preview->target_bytes});
  }

  PreparedBackup read;
  read.local_sources.sources = local.sources;
  PreparedSnapshotImport& prepared = read.prepared;
  prepared.preview = std::move(*preview);
  std::uint64_t done = 0;
  for (const auto& [key, source] : target.sources) {
    const auto mapping = mappings.find(key);
    auto restored = ports.source_restorer->prepare_source_configuration(
        source.object,
        mapping == mappings.end() ? std::nullopt : std::optional<std::string>(mapping->second));
    if (restored) {
      prepared.resolutions.emplace(
          key, PreparedSourceConfiguration{preview_configuration(std::move(*restored))});
    } else {
      prepared.preview.source_problems.push_back(
          SourceRestoreProblem{key, source.object.provider_id, restored.error().code});
      prepared.resolutions.emplace(
          key, PreparedSourceConfiguration{
                   PreparedSourceConfiguration::Deferred{std::move(restored.error().code)}});
    }
    report_backup(progress, BackupStep::prepare, ++done, sources);
  }
  prepared.target = std::move(target);
  return read;
}

BackupResult<PreparedBackup> read_prepared_backup(SnapshotSyncPorts& ports, const fs::path& folder,
                                                  const SourceMappings& mappings,
                                                  const BackupProgressObserver& progress) {
  std::string manifest_sha256;
  auto files = ports.exporter->read_export(folder, export_progress_of(progress), &manifest_sha256);
  if (!files) return std::unexpected(export_step_error(files.error()));
  // The files' bytes move into the model: the backup is held once.
  auto target = sf::decode_snapshot(std::move(*files));
  if (!target) return backup_not_snapshot();
  return prepare_validated_import(ports, std::move(*target), mappings, progress, manifest_sha256);
}

// The local projection from a capture that holds the content it read: the store is read once
// and the bytes move into the file map, which holds the whole tree anyway.
persistence::CaptureResult<sf::SnapshotFiles> encode_backup_projection(SnapshotSyncPorts& ports) {
  persistence::SnapshotCapture captured =
      CORVANE_TRY(ports.state->capture_local_snapshot_with_content(*ports.source_exporter));
  return persistence::take_captured_snapshot_files(std::move(captured));
}

}  // namespace

BackupResult<sync_contracts::SnapshotExportReceipt> export_backup_snapshot(
    SnapshotSyncPorts& ports, const SnapshotBackupFolder& folder,
    const BackupProgressObserver& progress) {
  const fs::path destination = CORVANE_TRY(resolve_backup_destination(folder));
  report_backup(progress, BackupStep::capture);
  auto files = encode_backup_projection(ports);
  if (!files) return backup_capture_failed(std::move(files).error());
  // The agents are looked at once, for their skills folders, and let go.
  const LocalProtection written = CORVANE_TRY(export_local_backup(
      ports, destination, *files, *ports.agent_set_factory->open_agent_set(), progress));
  return written->backup;
}

BackupResult<PreparedSnapshotImport> read_backup_snapshot(SnapshotSyncPorts& ports,
                                                          const fs::path& folder,
                                                          const SourceMappings& mappings,
                                                          const BackupProgressObserver& progress) {
  PreparedBackup read = CORVANE_TRY(read_prepared_backup(ports, folder, mappings, progress));
  return std::move(read.prepared);
}

BackupResult<PreparedSnapshotImport> prepare_snapshot_import(
    SnapshotSyncPorts& ports, sf::AccountSnapshot target, const SourceMappings& mappings,
    const BackupProgressObserver& progress) {
  if (!sf::validate_snapshot(target)) return backup_not_snapshot();
  PreparedBackup read =
      CORVANE_TRY(prepare_validated_import(ports, std::move(target), mappings, progress));
  return std::move(read.prepared);
}

BackupResult<std::string> import_confirmation_of(const PreparedSnapshotImport& prepared) {
  auto token = import_confirmation_digest(prepared.preview, prepared.resolutions);
  if (!token) return backup_not_snapshot();
  return std::move(*token);
}

BackupResult<std::set<std::string>> collect_import_provider_ids(const sf::AccountSnapshot& local,
                                                                const sf::AccountSnapshot& target) {
  std::set<std::string> ids;
  for (const auto* snapshot : {&local, &target}) {
    for (const auto& [key, source] : snapshot->sources) {
      if (!source_providers::SourceProviderId::parse(source.object.provider_id)) {
        return backup_import_refused(ImportKind::SourceOperationsUnavailable);
      }
      ids.insert(source.object.provider_id);
    }
  }
  return ids;
}

lifecycle::AccountImportRequest take_account_import_request(PreparedSnapshotImport& prepared) {
  lifecycle::AccountImportRequest request;
  request.reviewed_local_digest = prepared.preview.local_digest;
  request.target = std::move(prepared.target);
  for (const auto& [key, resolution] : prepared.resolutions) {
    request.resolutions.emplace(key, import_configuration(resolution));
  }
  return request;
}

lifecycle::ImportProgressObserver import_progress_of(const BackupProgressObserver& progress) {
  if (!progress) return {};
  return [&progress](std::size_t done, std::size_t total) {
    progress(BackupProgress{BackupStep::import, done, total});
  };
}

BackupResult<SnapshotApplyResult> import_backup_snapshot(SnapshotSyncPorts& ports,
                                                         const SnapshotBackupImportRequest& request,
                                                         const BackupProgressObserver& progress) {
  std::optional<fs::path> protection_folder;
  if (const auto* backup =
          std::get_if<SnapshotBackupProtectionChoice::LocalBackup>(&request.protection.choice)) {
    protection_folder = CORVANE_TRY(resolve_backup_destination(backup->folder));
  }

  // The backup is read and prepared again: its token, over the preview and the target's digest
  // computed from what was read now, is the confirmed one only while the backup and the local
  // state are still those of the preview.
  PreparedBackup read =
      CORVANE_TRY(read_prepared_backup(ports, request.source, request.mappings, progress));
  PreparedSnapshotImport& prepared = read.prepared;
  if (CORVANE_TRY(import_confirmation_of(prepared)) != request.confirmation) {
    return std::unexpected(SnapshotBackupError(SnapshotBackupError::Kind::ConfirmationRequired));
  }

  // The providers of the sources on either side are kept from changing them while the library
  // is replaced; the local state is read again once they are held, and must be the one whose
  // sources were reserved.
  const std::set<std::string> provider_ids =
      CORVANE_TRY(collect_import_provider_ids(read.local_sources, prepared.target));
  auto reservation = ports.source_operations->reserve_source_operations(provider_ids);
  if (!reservation) return backup_import_refused(ImportKind::SourceOperationsUnavailable);

  report_backup(progress, BackupStep::capture);
  auto local = encode_local_projection(ports);
  if (!local) return backup_capture_failed(std::move(local).error());
  if (sf::snapshot_digest(*local) != prepared.preview.local_digest) {
    return backup_import_refused(ImportKind::Stale);
  }
  const auto agents = ports.agent_set_factory->open_agent_set();
  const LocalProtection protection =
      CORVANE_TRY(export_local_backup(ports, protection_folder, *local, *agents, progress));
  local->clear();

  std::vector<SourceRestoreProblem> source_problems = prepared.preview.source_problems;
  lifecycle::AccountImportRequest import_request = take_account_import_request(prepared);
  // Its preview has just digested this very target.
  import_request.target_digest = prepared.preview.target_digest;
  report_backup(progress, BackupStep::import);
  auto imported = ports.importer->import_snapshot(import_request, *ports.source_exporter, *agents,
                                                  import_progress_of(progress));
  if (!imported) {
    return std::unexpected(SnapshotBackupError::import(std::move(imported).error(),
                                                       protection_receipt_of(protection)));
  }
  return SnapshotApplyResult{
      std::move(imported->operation_id), std::move(imported->target_digest),
      imported->cleanup_pending,         std::move(imported->device_problems),
      protection_receipt_of(protection), std::move(source_problems)};
}

}  // namespace corvane::membership_sync
