// The bodies of the cloud sync page's commands: a synchronization, its recorded status, the
// review and the conflicts it may leave to the user, and the account's cloud history with the
// restore of one of its versions. Each runs its runtime operation on the blocking pool; one that
// may replace the library applies the stored settings again after it succeeded (a failure there is
// only the answer's `presentationProblem`) and tells every view of the page to read again once
// its operation returned, before the answer.
#pragma once

#include <string>
#include <vector>

#include "corvane/membership_sync/review/reviewed_operations.hpp"
#include "corvane/shell/commands/command_frame.hpp"

namespace corvane::shell::commands {

void synchronize_account(const CommandContext& context);
void account_sync_status(const CommandContext& context);
void account_history_page(const CommandContext& context, std::string cursor);

void preview_account_sync_review(const CommandContext& context,
                                 membership_sync::SourceMappings mappings);
void apply_account_sync_review(const CommandContext& context,
                               membership_sync::SnapshotSyncReviewRequest request);
void preview_account_sync_conflicts(
    const CommandContext& context,
    std::vector<sync_contracts::SnapshotConflictResolution> resolutions,
    membership_sync::SourceMappings mappings);
void apply_account_sync_conflicts(const CommandContext& context,
                                  membership_sync::SnapshotSyncConflictRequest request);
void preview_account_history_restore(const CommandContext& context, std::string revision,
                                     membership_sync::SourceMappings mappings);
void apply_account_history_restore(const CommandContext& context, std::string revision,
                                   membership_sync::SnapshotSyncReviewRequest request);

}  // namespace corvane::shell::commands
