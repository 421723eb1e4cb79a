// Cloud sync, its reviews, conflicts and history: each command reads its arguments into the
// records its work takes and runs it (account_sync_commands.hpp).
#include <array>

#include "account_sync_commands.hpp"
#include "corvane/shell/commands/async_commands.hpp"
#include "corvane/shell/commands/command_rows.hpp"
#include "corvane/shell/wire/backup_requests.hpp"
#include "corvane/shell/wire/sync_requests.hpp"

namespace corvane::shell::commands {
namespace {

// Three lists below share this entry, so the conflict preview, the review preview and the history
// restore preview all decode "mappings" with the same function.
constexpr auto k_mappings =
    wire::decoded<ArgType::mapping_object, wire::source_mappings_from_value>("mappings");
// The entries stand in the order of the body's parameters after the context: resolutions first,
// then mappings. Keep both orders in step when either changes.
constexpr auto k_preview_account_sync_conflicts = wire::params(
    wire::decoded<ArgType::conflict_resolution_list, wire::conflict_resolutions_from_value>(
        "resolutions"),
    k_mappings);
constexpr auto k_sync_conflict_request = wire::params(
    wire::record<wire::sync_conflict_request_from_value>("request", "SnapshotSyncConflictRequest"));
constexpr auto k_only_mappings = wire::params(k_mappings);
// Kept apart from its one-entry list because the history restore needs the same record behind a
// revision.
constexpr auto k_review_request =
    wire::record<wire::sync_review_request_from_value>("request", "SnapshotSyncReviewRequest");
constexpr auto k_sync_review_request = wire::params(k_review_request);
constexpr auto k_cursor = wire::params(wire::text("cursor"));
constexpr auto k_revision_mappings = wire::params(wire::text("revision"), k_mappings);
// The revision travels beside the review request, not inside it, matching the two arguments of
// apply_account_history_restore.
constexpr auto k_revision_request = wire::params(wire::text("revision"), k_review_request);

// Each row ties a parameter list to the body that receives the decoded values and to the name the
// command is called by. The lists must fit the bodies' signatures: k_revision_mappings, for
// example, yields a string and then the mappings, as preview_account_history_restore takes them.
constexpr std::array k_account_commands{
    // Cloud sync
    command<k_no_arguments, synchronize_account>("synchronize_account", k_gate),
    command<k_no_arguments, account_sync_status>("account_sync_status", k_gate),
    command<k_preview_account_sync_conflicts, preview_account_sync_conflicts>(
        "preview_account_sync_conflicts", k_gate),
    command<k_sync_conflict_request, apply_account_sync_conflicts>("apply_account_sync_conflicts",
                                                                   k_gate),
    command<k_only_mappings, preview_account_sync_review>("preview_account_sync_review", k_gate),
    command<k_sync_review_request, apply_account_sync_review>("apply_account_sync_review", k_gate),
    command<k_cursor, account_history_page>("account_history_page", k_gate),
    command<k_revision_mappings, preview_account_history_restore>("preview_account_history_restore",
                                                                  k_gate),
    command<k_revision_request, apply_account_history_restore>("apply_account_history_restore",
                                                               k_gate),
};

}  // namespace

// The span views a constexpr array with static storage, so it stays valid after the return.
std::span<const CommandSpec> account_commands() { return k_account_commands; }

}  // namespace corvane::shell::commands
