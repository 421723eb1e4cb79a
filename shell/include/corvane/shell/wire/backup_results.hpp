// The answers of the backup and history pages and of the apply commands in their wire forms:
// the preview of an import (six keys written inline into the answer that holds it), the
// sources it would restore, a backup export's receipt, a backup import's outcome, a cloud
// history page, a history restore's preview, and the outcome of applying a review, a
// resolution or a restore. Every key is always written; an absent value is null, an empty list
// `[]`. Only a backup folder's path inside a protection receipt can fail to write; the answer of
// a change that was made then names its operation. Plain functions; thread-safe.
#pragma once

#include <optional>
#include <string>

#include "corvane/json/record_writer.hpp"
#include "corvane/lifecycle/imports/account_import_driver.hpp"
#include "corvane/membership_sync/backup/backup_records.hpp"
#include "corvane/membership_sync/preview/import_preview.hpp"
#include "corvane/membership_sync/preview/restore_impact.hpp"
#include "corvane/membership_sync/review/reviewed_operations.hpp"
#include "corvane/shell/wire/result_json.hpp"
#include "corvane/sync_contracts/history.hpp"
#include "corvane/sync_contracts/protection.hpp"

namespace corvane::shell::wire {

// `localDigest`, `targetDigest`, `targetFiles`, `targetBytes`, `changes`, `sourceProblems`,
// into `object`.
void write_import_preview_fields(json::ObjectWriter& object,
                                 const membership_sync::SnapshotImportPreview& preview);

json::Status write_import_change(std::string& out,
                                 const membership_sync::SnapshotImportChange& change);
json::Status write_source_restore_problem(std::string& out,
                                          const membership_sync::SourceRestoreProblem& problem);
json::Status write_restore_source(std::string& out,
                                  const membership_sync::SnapshotRestoreSource& source);
json::Status write_restore_impact(std::string& out,
                                  const membership_sync::SnapshotRestoreImpact& impact);
// `operationId`, `targetDigest`, `cleanupPending`, `deviceProblems`.
json::Status write_apply_receipt(std::string& out,
                                 const lifecycle::AccountImportRunResult& receipt);
// Tagged by `type`; fails when a backup folder's path is not valid UTF-8.
json::Status write_protection_receipt(
    std::string& out, const sync_contracts::SnapshotImportProtectionReceipt& receipt);

// `preview_account_backup`.
Body restore_impact_to_json_response(const membership_sync::SnapshotRestoreImpact& impact);
// `export_account_backup`: `files`, `bytes`, `treeSha256`.
Body export_receipt_to_json_response(const sync_contracts::SnapshotExportReceipt& receipt);
// `import_account_backup`: the receipt's keys, `protection` and `sourceProblems` inline, then
// `presentationProblem`, the code of a failure to apply the imported settings (null when they
// were applied).
Body backup_import_outcome_to_json_response(const membership_sync::SnapshotApplyResult& result,
                                            const std::optional<std::string>& presentation_problem);
// `account_history_page`: `nextCursor` is the empty text on the last page.
Body history_page_to_json_response(const sync_contracts::SnapshotHistoryPage& page);
// `preview_account_history_restore`.
Body history_restore_preview_to_json_response(
    const membership_sync::SnapshotHistoryRestorePreview& preview);
// `apply_account_sync_review`, `apply_account_sync_conflicts`, `apply_account_history_restore`.
Body apply_outcome_to_json_response(const membership_sync::SnapshotApplyOutcome& outcome,
                                    const std::optional<std::string>& presentation_problem);

}  // namespace corvane::shell::wire
