// The review of a cloud state that a synchronization could not import by itself (the device has
// no baseline yet): what applying it would change, with the source mappings the user chose, and
// the apply once the user has confirmed it and chosen how the current local state is kept.
//
// A preview is bound to everything it shows by its token, the digest of the review record
// (mappings, device, local revision, previous baseline, cloud head and the import's own
// confirmation token). The apply prepares the review again from the current state and goes on
// only with the same token, mappings, device and account ("confirmation_required"), then checks
// once more that the local state and the stored baseline are still the reviewed ones
// ("snapshot_baseline_stale") before anything is written.
//
// The apply writes, in this order: the protection (a backup folder, or the local state kept as a
// cloud version), the pending synchronization with the reviewed intent, the import (the library
// and the new baseline in one transaction), then the account branch moved and the pending record
// cleared. A run that stops after the pin is completed by the next synchronization. Every
// failure after the protection exists carries its receipt. Blocks its thread; one call on one
// thread. `now` is in seconds since 1970.
#pragma once

#include <cstdint>
#include <expected>

#include "corvane/membership_sync/apply/snapshot_application.hpp"
#include "corvane/membership_sync/review/reviewed_apply.hpp"
#include "corvane/membership_sync/review/reviewed_operations.hpp"
#include "corvane/membership_sync/sync/account_synchronization.hpp"
#include "corvane/membership_sync/sync/review_preparation.hpp"
#include "corvane/sync_contracts/sync_tokens.hpp"

namespace corvane::membership_sync {

template <typename T>
using ReviewResult = std::expected<T, AccountSyncStepError>;

struct PreparedSyncReview {
  // The import of the cloud snapshot, prepared with `mappings`.
  PreparedSnapshotImport prepared;
  // The input of the review token.
  sync_contracts::SnapshotSyncReview record;
  SyncReviewBasis state;
  SourceMappings mappings;
};

// After the preconditions every account-sync operation shares (check_sync_preconditions), the
// review of the current cloud head against the local state captured now; the local state
// must still be the one the import was prepared from ("snapshot_import_stale").
ReviewResult<PreparedSyncReview> prepare_sync_review(AccountSyncServices& services,
                                                     const SnapshotSyncBinding& binding,
                                                     const SyncCredential& identity,
                                                     const SourceMappings& mappings,
                                                     std::uint64_t now,
                                                     const BackupProgressObserver& progress = {});

// The preview the user is shown, with the review token as its confirmation.
ReviewResult<SnapshotSyncReviewPreview> build_sync_review(const PreparedSyncReview& review);

// Applies a review prepared from the current state with the request's mappings. A backup folder
// name that cannot be one safe folder name is "snapshot_backup_folder_invalid" before anything
// is written.
ReviewResult<SnapshotApplyOutcome> apply_sync_review(AccountSyncServices& services,
                                                     PreparedSyncReview review,
                                                     const SyncCredential& identity,
                                                     const SnapshotSyncReviewRequest& request,
                                                     std::uint64_t now,
                                                     const BackupProgressObserver& progress = {});

}  // namespace corvane::membership_sync
