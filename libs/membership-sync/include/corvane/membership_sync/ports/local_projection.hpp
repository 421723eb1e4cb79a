// The building blocks that backups and account sync share on this device: the local state as a
// snapshot file tree (the local projection, whose digest reviews, baselines and imports
// compare), the same after checking that the device is still signed in, a local backup of a
// snapshot written as protection before the library is replaced, and the check that a backup
// written earlier is still there unchanged.
//
// Each runs on one blocking worker thread with the shared ports and keeps nothing between
// calls; none retries. The signed-in session is held only while the capture runs.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "corvane/host_services/account/account_service.hpp"
#include "corvane/host_services/snapshot_git/snapshot_transport.hpp"
#include "corvane/membership_sync/backup/backup_progress.hpp"
#include "corvane/membership_sync/ports/snapshot_sync_ports.hpp"
#include "corvane/membership_sync/sync_errors.hpp"
#include "corvane/snapshot_format/snapshot_files.hpp"
#include "corvane/sync_contracts/pending_protection.hpp"

namespace corvane::membership_sync {

// The signed-in session an account operation relies on; released when dropped.
class SignedInSession {
 public:
  virtual ~SignedInSession() = default;
};

class SignedInSessionSource {
 public:
  virtual ~SignedInSessionSource() = default;
  // The session of the device `identity` names (its account, device and access token), or the
  // account error ("account_login_required" when another or no session is stored).
  virtual std::expected<std::unique_ptr<SignedInSession>, AccountError> load_signed_in_session(
      const host_services::SyncCredential& identity) const = 0;
};

// Over the account service: the vault's lock file is held with the session, so no sign-in,
// renewal or sign-out changes the stored session meanwhile.
class AccountSignedInSessions final : public SignedInSessionSource {
 public:
  explicit AccountSignedInSessions(std::shared_ptr<const host_services::AccountService> service)
      : service_(std::move(service)) {}
  std::expected<std::unique_ptr<SignedInSession>, AccountError> load_signed_in_session(
      const host_services::SyncCredential& identity) const override;

 private:
  std::shared_ptr<const host_services::AccountService> service_;
};

// A backup written as protection: the folder as given and the exporter's receipt.
using LocalBackupProtection = sync_contracts::SnapshotImportProtectionReceipt::LocalBackup;
// None when no backup folder was chosen.
using LocalProtection = std::optional<LocalBackupProtection>;

// The receipt the user is shown: localBackup, or directOverwrite for none.
sync_contracts::SnapshotImportProtectionReceipt protection_receipt_of(
    const LocalProtection& protection);

// The exporter's failure as the step reports it: DestinationManaged, DestinationExists,
// StorageUnavailable, BackupUnreadable (a damaged or foreign folder) or BackupNotSnapshot.
SnapshotSyncStepError export_step_error(const host_services::SnapshotExportError& error);

// The local state captured (under mutation.lock, through the state port) and written as its
// snapshot files, the content streamed from the store once. A capture failure keeps its kind;
// a tree that cannot be written is Invalid with the encoder's code.
persistence::CaptureResult<snapshot_format::SnapshotFiles> encode_local_projection(
    SnapshotSyncPorts& ports);

// The same while the device's signed-in session is held; nothing is captured when it cannot be
// loaded (the account error).
std::expected<snapshot_format::SnapshotFiles, SnapshotSyncStepError> capture_local_projection(
    SnapshotSyncPorts& ports, const SignedInSessionSource& sessions,
    const host_services::SyncCredential& identity);

// Writes `files` into the new folder `destination` when one is given, refusing a destination
// in, on or above the store's folders and the skills folders of `agents` (after links and ".."
// are resolved). Without a destination nothing is read or written and the answer is none.
std::expected<LocalProtection, SnapshotSyncStepError> export_local_backup(
    SnapshotSyncPorts& ports, const std::optional<std::filesystem::path>& destination,
    const snapshot_format::SnapshotFiles& files, const lifecycle::AgentSet& agents,
    const BackupProgressObserver& progress = {});

// A cloud version or a direct overwrite passes; a local backup must still read back, verified,
// as a snapshot with `expected_digest`. Any failure is SavedProtectionUnavailable.
std::expected<void, SnapshotSyncError> verify_saved_protection(
    SnapshotSyncPorts& ports, const sync_contracts::SnapshotPendingProtection& protection,
    std::string_view expected_digest);

}  // namespace corvane::membership_sync
