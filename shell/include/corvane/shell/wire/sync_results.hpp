// The answers of the cloud sync page in their wire forms: a synchronization's report (tagged by
// `state`), the sync status of this account on this device, the outcome of a synchronization,
// and the previews of a review and of a conflict resolution with the three sides of every
// conflict (values tagged by `type`). No key is ever left out: an absent value is null, an
// empty list `[]`; a JSON value inside a conflict is written with its keys in byte order.
// These records hold no paths, so they always write. Plain functions; thread-safe.
#pragma once

#include <optional>
#include <string>

#include "corvane/host_services/account/sync_activity_records.hpp"
#include "corvane/membership_sync/review/reviewed_operations.hpp"
#include "corvane/shell/wire/result_json.hpp"
#include "corvane/sync_contracts/conflicts.hpp"

namespace corvane::shell::wire {

json::Status write_sync_report(std::string& out, const host_services::SnapshotSyncReport& report);
json::Status write_conflict_value(std::string& out,
                                  const sync_contracts::SnapshotConflictValue& value);
// One open conflict: `conflict`, `base`, `local`, `remote`, `related`.
json::Status write_conflict_detail(std::string& out,
                                   const sync_contracts::SnapshotConflictPreview& conflict);
// What one resolution decides: `conflict`, `value`, `related`.
json::Status write_conflict_decision(std::string& out,
                                     const sync_contracts::SnapshotDecisionPreview& decision);

// `account_sync_status`: the activity, or null when none is recorded (or nobody is signed in).
Body sync_activity_to_json_response(
    const std::optional<host_services::SnapshotSyncActivity>& activity);
// `synchronize_account`: `report`, then `presentationProblem`, the code of a failure to apply
// the settings a confirmed synchronization brought (null otherwise).
Body sync_outcome_to_json_response(const host_services::SnapshotSyncReport& report,
                                   const std::optional<std::string>& presentation_problem);
// `preview_account_sync_conflicts`.
Body sync_conflicts_preview_to_json_response(
    const membership_sync::SnapshotSyncConflictsPreview& preview);
// `preview_account_sync_review`: the import preview's keys inline, then `confirmation`,
// `remote` and `sources`.
Body sync_review_preview_to_json_response(
    const membership_sync::SnapshotSyncReviewPreview& preview);

}  // namespace corvane::shell::wire
